/*
 * Shows the stored rows of a dataset in a read-only grid that can be sorted by a click on a title.
 * The model keeps the resolved fields, a row count and a row order, and reads the cell values from
 * the dataset when the view asks for them. Signals from the data source lead to a full reset, a
 * repaint or an insertion of rows at the end. Sorting changes only the model's row order, never
 * the dataset. Each model reset makes the grid set its column widths again, from the saved width,
 * the given one or one worked out from the field.
 */
#include "host/forms/dbgrid.h"

#include <QKeyEvent>
#include <QScopedValueRollback>

#include "platform/core/format.h"
#include "platform/data/dataerror.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"

#include <QHeaderView>
#include <QSettings>

#include <algorithm>
#include <utility>
#include <vector>

TDataSetModel::TDataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

rtl::DataSet *TDataSetModel::dataSet() const
{
    return m_source ? m_source->dataSet() : nullptr;
}

void TDataSetModel::setDataSource(rtl::DataSource *source)
{
    // Without this, signals of the former source would still reset or repaint the model.
    if (m_source)
        disconnect(m_source.data(), nullptr, this, nullptr);
    m_source = source;
    if (source) {
        connect(source, &rtl::DataSource::stateChange, this, &TDataSetModel::reset);
        connect(source, &rtl::DataSource::dataChange, this, [this](rtl::Field *) { rowsChanged(); });
        // Qt clears QPointers before it emits destroyed, so this reset finds no source and empties
        // the grid.
        connect(source, &QObject::destroyed, this, &TDataSetModel::reset);
    }
    reset();
}

void TDataSetModel::setColumns(const QStringList &fieldNames)
{
    m_names = fieldNames;
    reset();
}

rtl::Field *TDataSetModel::columnField(int column) const
{
    return column >= 0 && column < m_fields.size() ? m_fields.at(column) : nullptr;
}

// Builds everything the model caches again: the fields, the row count and the order. It has to run
// when the dataset or its fields change, because m_fields holds plain pointers.
void TDataSetModel::reset()
{
    beginResetModel();
    m_fields.clear();
    rtl::DataSet *ds = dataSet();
    // The source may have been given another dataset since the last reset, so the connection to
    // the former one is dropped before a new one is made.
    disconnect(m_arrivals);
    if (ds)
        m_arrivals = connect(ds, &rtl::DataSet::rowsAppended, this, &TDataSetModel::rowsArrived);
    // A name without a field adds a null entry, which keeps m_fields in step with the column
    // numbers.
    for (const QString &name : std::as_const(m_names))
        m_fields.append(ds ? ds->findField(name) : nullptr);
    m_rows = ds && ds->active() ? ds->storedRowCount() : 0;
    order();
    endResetModel();
}

// Turns a row of the view into a row of the dataset. With an order of 2, 0, 1 view row 0 shows
// stored row 2; an empty order means both are the same, and a row outside a filled order gives -1.
int TDataSetModel::storedRow(int row) const
{
    return m_order.isEmpty() ? row : m_order.value(row, -1);
}

// The key values are read once into a list and sorted with their row numbers, so the comparisons
// do not go back to the dataset. Without a sort column, a field or rows the order stays empty.
void TDataSetModel::order()
{
    m_order.clear();
    rtl::DataSet *ds = dataSet();
    rtl::Field *field = columnField(m_sortColumn);
    if (!ds || !field || m_rows == 0)
        return;
    const int fieldIndex = field->index();
    std::vector<std::pair<rtl::Variant, int>> keys;
    keys.reserve(size_t(m_rows));
    for (int i = 0; i < m_rows; ++i) {
        rtl::Variant v;
        try {
            v = ds->storedValue(i, fieldIndex);
        } catch (const std::exception &) {
            // a value that does not read sorts as empty
        }
        keys.emplace_back(std::move(v), i);
    }
    // Nulls first; values that cannot be ordered against each other compare by their text.
    const auto less = [](const rtl::Variant &a, const rtl::Variant &b) {
        // Two empty values must compare as equal, with neither less than the other, for the
        // ordering to be valid in std::stable_sort.
        if (a.isEmptyOrNull() || b.isEmptyOrNull())
            return a.isEmptyOrNull() && !b.isEmptyOrNull();
        try {
            return a.compare(b) < 0;
        } catch (const std::exception &) {
            return QString::compare(a.toString(), b.toString()) < 0;
        }
    };
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Descending swaps the operands instead of reversing the result, so equal values keep their
    // stored order both ways: 5, 3, 5 gives rows 1, 0, 2 ascending and 0, 2, 1 descending. Empty
    // values then come last.
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const auto &a, const auto &b) { return descending ? less(b.first, a.first) : less(a.first, b.first); });
    m_order.reserve(m_rows);
    for (const auto &k : keys)
        m_order.append(k.second);
}

void TDataSetModel::sort(int column, Qt::SortOrder order)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // A column outside the list becomes -1, which clears the order and brings back the stored one.
    m_sortColumn = column >= 0 && column < m_names.size() ? column : -1;
    m_sortOrder = order;
    this->order();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TDataSetModel::rowsChanged()
{
    rtl::DataSet *ds = dataSet();
    const int rows = ds && ds->active() ? ds->storedRowCount() : 0;
    // Another number of rows needs a reset, as dataChanged cannot tell the view about added or
    // removed rows. With the same number only the cells are repainted, and the current sort order
    // is not worked out again.
    if (rows != m_rows) {
        reset();
        return;
    }
    if (m_rows > 0 && !m_names.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows - 1, int(m_names.size()) - 1), {Qt::DisplayRole});
}

// Adds rows loaded at the end without a reset, so the view keeps its place. With 100 rows shown,
// first = 100 and last = 149 bring the count to 150.
void TDataSetModel::rowsArrived(int first, int last)
{
    rtl::DataSet *ds = dataSet();
    // Only a block that directly follows the known rows and is already stored can be inserted;
    // anything else is read again in full.
    if (!ds || !ds->active() || first != m_rows || last < first || last >= ds->storedRowCount()) {
        reset();
        return;
    }
    beginInsertRows({}, first, last);
    m_rows = last + 1;
    // The new rows first join at the end, so that the order is as long as the row count when
    // endInsertRows lets the view read them.
    if (!m_order.isEmpty())
        for (int i = first; i <= last; ++i)
            m_order.append(i);
    endInsertRows();
    if (!m_order.isEmpty())
        sort(m_sortColumn, m_sortOrder); // the new rows take their places among the others
}

int TDataSetModel::rowCount(const QModelIndex &parent) const
{
    // A table model has no rows below a cell, so a valid parent must give 0; columnCount does the
    // same.
    return parent.isValid() ? 0 : m_rows;
}

int TDataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_names.size());
}

// The field's display format comes first, then currency, then the usual text for the type. A
// display format on a field that is neither a number nor a date is passed over.
QString TDataSetModel::TextoCampo(const rtl::Field &field, const rtl::Variant &value)
{
    if (value.isEmptyOrNull())
        return QString();
    const rtl::FieldType type = field.dataType();
    if (!field.displayFormat().isEmpty()) {
        if (rtl::isFloatType(type) || rtl::isIntegerType(type))
            return rtl::FormatFloat(field.displayFormat(), value.toExtended());
        if (rtl::isDateType(type))
            return rtl::FormatDateTime(field.displayFormat(), value.toDateTime());
    }
    if (field.currency())
        return rtl::FormatCurrency(value.toExtended());
    switch (type) {
    case rtl::FieldType::Date: return rtl::DateToStr(value.toDateTime());
    case rtl::FieldType::Time: return rtl::FormatDateTime(rtl::formatSettings().longTimeFormat, value.toDateTime());
    case rtl::FieldType::DateTime:
    case rtl::FieldType::TimeStamp: return rtl::DateTimeToStr(value.toDateTime());
    case rtl::FieldType::Float:
    case rtl::FieldType::Single:
    case rtl::FieldType::BCD: return rtl::FloatToStr(value.toDouble());
    default: return value.toString();
    }
}

QVariant TDataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return {};
    rtl::Field *field = columnField(index.column());
    if (!field)
        return {};
    // Numbers stand at the right so that their digits line up; the dataset is not needed for this.
    if (role == Qt::TextAlignmentRole) {
        const rtl::FieldType t = field->dataType();
        const bool right = rtl::isIntegerType(t) || rtl::isFloatType(t);
        return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole)
        return {};
    rtl::DataSet *ds = dataSet();
    const int row = storedRow(index.row());
    // The dataset can have fewer rows than at the last reset until its signal arrives, so the row
    // is checked against the present count.
    if (!ds || row < 0 || row >= ds->storedRowCount())
        return {};
    try {
        return TextoCampo(*field, ds->storedValue(row, field->index()));
    } catch (const std::exception &) {
        return {}; // a value that does not convert shows empty
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return {};
    if (section < 0 || section >= m_names.size())
        return {};
    // The plain field name serves as title while no field is resolved, for instance before a
    // source is set.
    if (rtl::Field *f = columnField(section))
        return f->displayLabel();
    return m_names.at(section);
}

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent), m_model(new TDataSetModel(this))
{
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setAlternatingRowColors(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(18);
    verticalHeader()->setFixedWidth(12);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Connected after setModel, so the view's own handling of the reset runs first and the columns
    // are there when their widths are set.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::applyWidths);
    // A title's click sorts the rows by its column; a second click reverses.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TDBGrid::headerClicked);
    // Tab leaves the grid, as it leaves every other control.
    setTabKeyNavigation(false);
    // A width the user gives a column stays through the next searches.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // Widths set by applyWidths also arrive here and must not be saved as the user's choice.
        // Without a key the width is kept only in m_widths, for as long as the grid lives.
        if (m_applyingWidths || column >= m_widths.size())
            return;
        m_widths[column] = width;
        const QString key = widthKey(column);
        if (!key.isEmpty())
            QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qbp"), QStringLiteral("grillas"))
                .setValue(key, width);
    });
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    // Enter moves to the next row, as a read-only grid has nothing to open;
    // it never reaches a default button around the grid.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        const QModelIndex at = currentIndex();
        // The last row is the limit: with 10 rows, Enter on row 9 gives min(10, 9) and stays
        // there. With no current cell it goes to the first row.
        const int row = at.isValid() ? std::min(at.row() + 1, m_model->rowCount() - 1) : 0;
        if (m_model->rowCount() > 0)
            setCurrentIndex(m_model->index(row, at.isValid() ? at.column() : 0));
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::headerClicked(int column)
{
    QHeaderView *header = horizontalHeader();
    // Only a click on the column already sorted ascending gives descending; another column, or a
    // third click, starts at ascending.
    const Qt::SortOrder order =
        m_model->sortColumn() == column && m_model->sortOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    header->setSortIndicator(column, order);
    header->setSortIndicatorShown(true);
    m_model->sort(column, order);
}

void TDBGrid::setDataSource(rtl::DataSource *source)
{
    m_model->setDataSource(source);
}

// The width must be stored before setColumns, which resets the model and so runs applyWidths over
// m_widths at once. A width of 0 or less asks for the default one.
void TDBGrid::addColumn(const QString &fieldName, int width)
{
    QStringList names = m_model->columns();
    names.append(fieldName);
    m_widths.append(width);
    m_model->setColumns(names);
}

void TDBGrid::setTitleFont(const QFont &font)
{
    horizontalHeader()->setFont(font);
    // The default widths depend on the title font, so they are worked out again.
    applyWidths();
}

QFont TDBGrid::TitleFont() const
{
    return horizontalHeader()->font();
}

int TDBGrid::columnCount() const
{
    return int(m_model->columns().size());
}

QString TDBGrid::columnFieldName(int index) const
{
    if (index < 0 || index >= columnCount())
        throw rtl::EListError::indexOutOfBounds(index);
    return m_model->columns().at(index);
}

int TDBGrid::defaultWidth(int column) const
{
    // As wide as the field's display width in digits, or its title.
    const QFontMetrics cells(font());
    const QFontMetrics titles(TitleFont());
    int chars = 10;
    QString title = m_model->columns().value(column);
    if (rtl::Field *f = m_model->columnField(column)) {
        title = f->displayLabel();
        if (f->displayWidth() > 0)
            chars = f->displayWidth();
        else if (rtl::isStringType(f->dataType()) && f->size() > 0)
            chars = f->size();
        else if (f->dataType() == rtl::FieldType::SmallInt)
            chars = 6;
    }
    // The wider of cells and title wins, plus 4 pixels. A string field of size 20 with digits 7
    // pixels wide gives 144, unless its title is wider than 140.
    return qMax(chars * cells.horizontalAdvance(u'0'), titles.horizontalAdvance(title)) + 4;
}

// The user's widths are kept in the user's settings, by window, grid and field.
QString TDBGrid::widthKey(int column) const
{
    // A grid without an object name gets no key, as all such grids in a window would otherwise
    // share their widths.
    if (objectName().isEmpty() || column < 0 || column >= columnCount())
        return {};
    return QStringLiteral("anchos/%1.%2/%3")
        .arg(QLatin1String(window()->metaObject()->className()), objectName(), m_model->columns().at(column));
}

void TDBGrid::applyWidths()
{
    // The flag goes back to its former value on leaving, also by an exception, so the user's later
    // resizing is saved again.
    const QScopedValueRollback<bool> applying(m_applyingWidths, true);
    const QSettings saved(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qbp"), QStringLiteral("grillas"));
    for (int i = 0; i < m_widths.size(); ++i) {
        const QString key = widthKey(i);
        // A missing or unreadable entry reads as 0, which counts as no saved width.
        const int kept = key.isEmpty() ? 0 : saved.value(key).toInt();
        // A saved 120 wins over a given 80; without a saved width the 80 is used, and with a given
        // 0 the default.
        setColumnWidth(i, kept > 0 ? kept : m_widths.at(i) > 0 ? m_widths.at(i) : defaultWidth(i));
    }
}
