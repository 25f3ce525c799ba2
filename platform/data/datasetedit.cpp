/*
 * Changes one record at a time through m_buffer, a copy kept apart from m_rows. Starting an insert
 * or an edit fills the buffer and sets the state; post() checks it, hands it to doPost and only
 * then stores it, while cancel() throws it away. m_insertAt holds the target row of a pending
 * insert and is -1 otherwise.
 */
#include "platform/data/dataset.h"

#include "platform/data/filter_p.h"

namespace rtl {

// ---------------------------------------------------------------- editing

void DataSet::append()
{
    checkBrowseMode();
    m_buffer = DataRow(fieldCount());
    m_insertAt = m_rows.size();
    setState(DataSetState::Insert);
    emit dataChange(nullptr);
}

void DataSet::insert()
{
    checkBrowseMode();
    const int row = currentRowIndex();
    m_buffer = DataRow(fieldCount());
    // The new row goes before the current one, or at the end when there is no current row.
    m_insertAt = row < 0 ? m_rows.size() : row;
    setState(DataSetState::Insert);
    emit dataChange(nullptr);
}

void DataSet::edit()
{
    checkActive();
    if (isEditing())
        return;
    // With no record to edit, a new one is started instead.
    if (recordCount() == 0) {
        append();
        return;
    }
    m_buffer = m_rows.row(currentRowIndex());
    m_buffer.resize(fieldCount());
    setState(DataSetState::Edit);
    emit dataChange(nullptr);
}

void DataSet::checkRequired() const
{
    // AutoInc fields are exempt and may be posted without a value.
    for (const auto &f : m_fields)
        if (f->required() && f->dataType() != FieldType::AutoInc && m_buffer.at(f->index()).isEmptyOrNull())
            raise(QStringLiteral("El campo '%1' debe tener un valor").arg(f->displayLabel()));
}

void DataSet::post()
{
    checkActive();
    if (!isEditing())
        return;
    checkRequired();
    const bool inserting = m_state == DataSetState::Insert;
    int row = inserting ? m_insertAt : currentRowIndex();
    if (inserting) {
        // doPost comes before the store is touched. If it throws, the buffer and the editing state
        // survive, so the user can correct the record and post again. A null first argument marks
        // a new row.
        doPost(nullptr, m_buffer);
        row = qBound(0, row, m_rows.size());
        m_rows.insert(row, m_buffer);
    } else {
        const DataRow before = m_rows.row(row);
        doPost(&before, m_buffer);
        m_rows.replace(row, m_buffer);
    }
    forgetDecoded();
    m_buffer.clear();
    m_insertAt = -1;
    const int oldCursor = m_cursor;
    rebuildVisible();
    int position = row;
    if (m_useVisible) {
        // Finds the visible position of the stored row. With m_visible {2, 5, 9}, row 5 is at
        // position 1. If the filter hides the row, the cursor moves no further than where it was:
        // {2, 5} with hidden row 9 gives 2, which an old cursor of 0 lowers to 0.
        const auto it = std::lower_bound(m_visible.begin(), m_visible.end(), row);
        position = int(it - m_visible.begin());
        if (it == m_visible.end() || *it != row)
            position = qMin(position, oldCursor);
    }
    m_state = DataSetState::Browse;
    setCursor(position);
    emit stateChange();
    emit dataChange(nullptr);
}

void DataSet::cancel()
{
    if (!isEditing())
        return;
    m_buffer.clear();
    m_insertAt = -1;
    setState(DataSetState::Browse);
    setCursor(m_cursor);
    emit dataChange(nullptr);
}

void DataSet::remove()
{
    checkActive();
    // A record still being inserted is not in m_rows yet, so dropping the buffer is enough.
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (recordCount() == 0)
        raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    if (m_state == DataSetState::Edit)
        cancel();
    const int row = currentRowIndex();
    // The row leaves the store only once doDelete has returned, so a refused delete keeps it.
    doDelete(m_rows.row(row));
    m_rows.erase(row);
    forgetDecoded();
    // The position is kept, so the cursor lands on the record that followed the deleted one.
    const int position = m_cursor;
    rebuildVisible();
    setCursor(position);
    emit dataChange(nullptr);
}

void DataSet::appendRecord(const QVector<Variant> &values)
{
    append();
    try {
        // Values go to fields by position and surplus ones are ignored. An empty value skips its
        // field, whereas a null is assigned.
        for (int i = 0; i < values.size() && i < fieldCount(); ++i)
            if (!values[i].isEmpty())
                m_fields[size_t(i)]->setValue(values[i]);
        post();
    } catch (...) {
        // A value that does not convert, or a failed post, must not leave the half-filled record
        // open.
        cancel();
        throw;
    }
}

} // namespace rtl
