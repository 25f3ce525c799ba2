#pragma once

#include "platform/data/datasource.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <QVector>

namespace rtl {
class DataSet;
class Field;
class Variant;
} // namespace rtl

// The rows of a data source's dataset as a table, one column per listed
// field, titled with the field's label. Cells are formatted as the field
// shows its value. Rows are read by position in storage order (the grid's
// datasets are never filtered), so a dataset of any size costs only the
// cells on screen. Rows that arrive in parts are inserted as they come.
class TDataSetModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TDataSetModel(QObject *parent = nullptr);

    void setDataSource(rtl::DataSource *source);
    rtl::DataSource *dataSource() const { return m_source.data(); }
    void setColumns(const QStringList &fieldNames);
    const QStringList &columns() const noexcept { return m_names; }
    rtl::Field *columnField(int column) const; // nullptr when the dataset lacks it

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Orders the rows already fetched by a column's values, only in the
    // view: the dataset and its rows stay as they are. A column outside
    // the list restores storage order. Rows that arrive later are sorted in.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const noexcept { return m_sortColumn; }
    Qt::SortOrder sortOrder() const noexcept { return m_sortOrder; }
    int storedRow(int row) const; // the storage index a view row shows

    // The text a field shows for a value: its display format, money for a
    // currency field, else the field's own text form.
    static QString TextoCampo(const rtl::Field &field, const rtl::Variant &value);

private:
    void reset();
    void rowsChanged();
    void rowsArrived(int first, int last);
    rtl::DataSet *dataSet() const;
    void order();

    QPointer<rtl::DataSource> m_source;
    QStringList m_names;
    QVector<rtl::Field *> m_fields;
    int m_rows = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QVector<int> m_order;               // view row -> storage index while sorted
    QMetaObject::Connection m_arrivals; // the dataset's rows that arrive in parts
};

// A read-only data-bound grid with columns of given widths (pixels at 96
// dots per inch) and titles from the field labels.
class TDBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDBGrid(QWidget *parent = nullptr);

    void setDataSource(rtl::DataSource *source);
    rtl::DataSource *DataSource() const { return m_model->dataSource(); }

    // width 0: the field's own width, from its display width and title.
    void addColumn(const QString &fieldName, int width = 0);
    int columnWidthSet(int index) const { return m_widths.value(index); }

    void setTitleFont(const QFont &font);
    QFont TitleFont() const;

    // The listed columns, positions from 0, each showing one field (its
    // name, independent of its title); rtl::EListError for a position
    // outside 0..columnCount()-1.
    int columnCount() const;
    QString columnFieldName(int index) const;

    TDataSetModel *Modelo() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void headerClicked(int column);

    void applyWidths();
    int defaultWidth(int column) const;
    QString widthKey(int column) const; // empty for a grid without a name

    TDataSetModel *m_model;
    QVector<int> m_widths;
    bool m_applyingWidths = false;
};
