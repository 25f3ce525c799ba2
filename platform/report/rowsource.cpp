/*
 * Serves report rows from lists of texts held in memory, finding a value by matching the field's
 * name to its column, with UTF-8 text as the default raw content.
 */
#include "platform/report/rowsource.h"

namespace rtl::report {

RowSource::~RowSource() = default;

QByteArray RowSource::bytes(int row, const QString &field) const
{
    return text(row, field).toUtf8();
}

MemoryRowSource::MemoryRowSource(QStringList fields) : m_fields(std::move(fields)) {}

void MemoryRowSource::append(QStringList values)
{
    // Short rows are filled with empty texts; surplus values stay but no field name reaches them.
    while (values.size() < m_fields.size())
        values.append(QString());
    m_rows.push_back(std::move(values));
}

void MemoryRowSource::clear()
{
    m_rows.clear();
    m_current = 0;
}

int MemoryRowSource::column(const QString &field) const
{
    // Case is ignored, and the first of two equal names wins.
    for (qsizetype i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

bool MemoryRowSource::hasField(const QString &field) const
{
    return column(field) >= 0;
}

QString MemoryRowSource::text(int row, const QString &field) const
{
    const int c = column(field);
    if (row < 0 || row >= rowCount() || c < 0)
        return QString();
    return m_rows[row].value(c);
}

} // namespace rtl::report
