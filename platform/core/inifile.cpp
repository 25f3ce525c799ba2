/*
 * Reads INI text once into memory and answers lookups from there. The constructor decodes the file
 * and parse fills a list of sections in file order, with an index from case-folded name to
 * position. Every lookup trims and folds its names the same way parse did, then goes through find.
 * Nothing changes the sections after parsing.
 */
#include "platform/core/inifile.h"

#include "platform/core/format.h"

#include <QFile>
#include <QStringDecoder>

namespace rtl {

namespace {

QString decode(const QByteArray &data)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(data);
    // Checked only after the text is stored, because the decoder converts when its result becomes
    // a QString.
    if (utf8.hasError())
        return QString::fromLatin1(data);
    // A byte-order mark left in front would keep the first line from starting with a bracket, and
    // its section would be lost.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString unquoted(QString value)
{
    // Two characters at least, so that a lone quote does not count as both ends. Blanks inside the
    // quotes survive, since trimming came earlier.
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

IniFile::IniFile(const QString &fileName) : m_fileName(fileName)
{
    QFile file(fileName);
    // A file that does not open leaves no sections and loaded() false, so reads give their
    // defaults.
    if (!file.open(QIODevice::ReadOnly))
        return;
    parse(decode(file.readAll()));
    m_loaded = true;
}

IniFile IniFile::fromText(const QString &text)
{
    IniFile ini;
    ini.parse(text);
    ini.m_loaded = true;
    return ini;
}

// A section written twice reads as one; the first value of a key wins.
void IniFile::parse(const QString &text)
{
    Section *current = nullptr;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList lines = normalized.split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // Without a closing bracket the rest of the line is the name; text after the bracket
            // is ignored.
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            const QString folded = name.toCaseFolded();
            auto it = m_index.constFind(folded);
            if (it == m_index.constEnd()) {
                it = m_index.insert(folded, m_sections.size());
                m_sections.append(Section{name, {}, {}});
            }
            // Taken after the append, which may move the sections in memory. The pointer holds
            // until the next header, as key lines add no sections.
            current = &m_sections[*it];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Lines before the first header, without an equals sign or starting with one are skipped.
        if (!current || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (key.isEmpty())
            continue;
        const QString folded = key.toCaseFolded();
        if (current->values.contains(folded))
            continue;
        current->keys.append(key);
        // Only the first equals sign splits the line: a=b=c gives key a and value b=c. A semicolon
        // after the value stays part of it.
        current->values.insert(folded, unquoted(line.mid(eq + 1).trimmed()));
    }
}

const IniFile::Section *IniFile::find(const QString &section) const
{
    const auto it = m_index.constFind(section.trimmed().toCaseFolded());
    return it == m_index.constEnd() ? nullptr : &m_sections.at(*it);
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Section *s = find(section);
    if (!s)
        return defaultValue;
    const auto it = s->values.constFind(key.trimmed().toCaseFolded());
    // A key present with nothing after the equals sign gives an empty string, not the default.
    return it == s->values.constEnd() ? defaultValue : *it;
}

qint32 IniFile::ReadInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    const Section *s = find(section);
    if (!s)
        return defaultValue;
    const auto it = s->values.constFind(key.trimmed().toCaseFolded());
    return it == s->values.constEnd() ? defaultValue : StrToIntDef(*it, defaultValue);
}

bool IniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    // Goes by number: any nonzero integer is true, while a word such as "true" is no integer and
    // gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::SectionExists(const QString &section) const
{
    return find(section) != nullptr;
}

bool IniFile::ValueExists(const QString &section, const QString &key) const
{
    const Section *s = find(section);
    return s && s->values.contains(key.trimmed().toCaseFolded());
}

QStringList IniFile::ReadSection(const QString &section) const
{
    const Section *s = find(section);
    return s ? s->keys : QStringList();
}

QStringList IniFile::ReadSections() const
{
    QStringList names;
    names.reserve(m_sections.size());
    // Names come in order of first appearance, spelled as in their first header.
    for (const Section &s : m_sections)
        names.append(s.name);
    return names;
}

} // namespace rtl
