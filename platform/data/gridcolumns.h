#pragma once

#include <QString>
#include <QVector>

namespace rtl {

// The columns of a data grid, positions from 0: each shows one dataset
// field (its field name, independent of its title). A grid widget
// implements this over its own columns.
class GridColumns
{
public:
    virtual ~GridColumns();
    virtual int columnCount() const = 0;
    // Raises EListError for a position outside 0..columnCount()-1.
    virtual QString columnFieldName(int index) const = 0;
};

// A plain list of columns.
class GridColumnList : public GridColumns
{
public:
    struct Column
    {
        QString fieldName;
        QString title;
    };

    void addColumn(const QString &fieldName, const QString &title = {}) { m_columns.append({fieldName, title}); }
    void clear() { m_columns.clear(); }
    const Column &column(int index) const;
    int columnCount() const override { return int(m_columns.size()); }
    QString columnFieldName(int index) const override { return column(index).fieldName; }

private:
    QVector<Column> m_columns;
};

} // namespace rtl
