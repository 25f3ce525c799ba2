#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace rtl {

// A read-only INI file, read as the platform's profile functions read one:
// section and key names without regard to case, blanks around keys and
// values dropped, one pair of matching quotes around a value removed, and
// the default given for a missing section or key. The file is read once, as
// UTF-8, or as Latin-1 when it is not valid UTF-8; a missing or unreadable
// file reads as an empty one.
class IniFile
{
public:
    explicit IniFile(const QString &fileName);

    const QString &fileName() const noexcept { return m_fileName; }
    bool loaded() const noexcept { return m_loaded; } // the file was there and read

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    qint32 ReadInteger(const QString &section, const QString &key, qint32 defaultValue) const;
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSection(const QString &section) const; // its keys, in file order
    QStringList ReadSections() const;

    // The same reading from text already in memory.
    static IniFile fromText(const QString &text);

private:
    IniFile() = default;
    struct Section
    {
        QString name;
        QStringList keys;               // as written, in file order
        QHash<QString, QString> values; // case-folded key -> value
    };
    void parse(const QString &text);
    const Section *find(const QString &section) const;

    QString m_fileName;
    bool m_loaded = false;
    QVector<Section> m_sections;
    QHash<QString, qsizetype> m_index; // case-folded section name -> position
};

} // namespace rtl
