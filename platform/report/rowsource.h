#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace rtl::report {

// What a dataset link shows the report: rows of named fields. A data band
// walks the rows from the first; an object outside a data band reads the
// current row.
class RowSource
{
public:
    virtual ~RowSource();

    virtual int rowCount() const = 0;
    virtual int currentRow() const = 0; // -1 when there is none
    virtual bool hasField(const QString &field) const = 0;
    // The field's value as printed text; an empty text for a null value.
    virtual QString text(int row, const QString &field) const = 0;
    // The field's raw content (an encoded picture, for picture objects).
    virtual QByteArray bytes(int row, const QString &field) const;
};

// Rows held in memory: a list of field names and one text per field a row.
class MemoryRowSource : public RowSource
{
public:
    explicit MemoryRowSource(QStringList fields = {});

    void append(QStringList values);
    void setCurrentRow(int row) { m_current = row; }
    void clear();

    int rowCount() const override { return int(m_rows.size()); }
    int currentRow() const override { return m_current; }
    bool hasField(const QString &field) const override;
    QString text(int row, const QString &field) const override;

private:
    int column(const QString &field) const;

    QStringList m_fields;
    std::vector<QStringList> m_rows;
    int m_current = 0;
};

} // namespace rtl::report
