/*
 * Moves the cursor over the visible rows and gives the fields the values of the current one.
 * m_cursor is a position among visible rows; currentRowIndex turns it into a storage index,
 * through m_visible while a filter applies. Moves first call checkBrowseMode, which posts a
 * pending edit. Values come from the edit buffer while editing, otherwise from a single decoded
 * row kept in m_decoded.
 */
#include "platform/data/dataset.h"

#include "platform/data/filter_p.h"

namespace rtl {

namespace {

// Static, so that currentValue can return a reference to it.
const Variant &nullValue()
{
    static const Variant v = Variant::null();
    return v;
}

} // namespace

// ---------------------------------------------------------------- rows and cursor

DataRow DataSet::storedRow(int index) const
{
    if (index < 0 || index >= storedRowCount())
        throw EListError::indexOutOfBounds(index);
    return m_rows.row(index);
}

void DataSet::readStoredRow(int index, DataRow &out) const
{
    if (index < 0 || index >= storedRowCount())
        throw EListError::indexOutOfBounds(index);
    m_rows.readRow(index, out);
}

Variant DataSet::storedValue(int index, int fieldIndex) const
{
    if (index < 0 || index >= storedRowCount())
        throw EListError::indexOutOfBounds(index);
    return m_rows.value(index, fieldIndex);
}

// The reference is to a shared buffer that the next row decoded overwrites. After a change to
// m_rows, forgetDecoded() must run, or an unchanged index would return old values.
const DataRow &DataSet::decodedRow(int storedIndex) const
{
    if (m_decodedIndex != storedIndex) {
        m_rows.readRow(storedIndex, m_decoded);
        m_decodedIndex = storedIndex;
    }
    return m_decoded;
}

// If only rows 1 and 3 of five match, m_visible is {1, 3} and cursor position 1 means storage row
// 3. The cursor itself is not adjusted here.
void DataSet::rebuildVisible()
{
    m_useVisible = m_filtered && m_filter;
    m_visible.clear();
    if (!m_useVisible)
        return;
    m_filter->bind(*this);
    m_visible.reserve(size_t(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_filter->matches(m_rows, i))
            m_visible.push_back(i);
}

int DataSet::recordCount() const
{
    if (!active())
        return 0;
    return m_useVisible ? int(m_visible.size()) : int(m_rows.size());
}

int DataSet::currentRowIndex() const
{
    if (m_cursor < 0 || m_cursor >= recordCount())
        return -1;
    return m_useVisible ? m_visible[size_t(m_cursor)] : m_cursor;
}

void DataSet::setCursor(int position)
{
    const int count = recordCount();
    if (count == 0) {
        m_cursor = -1;
        m_bof = m_eof = true;
        return;
    }
    // Out-of-range positions are clamped: with five rows, setRecNo(0) lands on the first and
    // setRecNo(99) on the last. Both flags are cleared, so first() and last() must set theirs
    // afterwards.
    m_cursor = qBound(0, position, count - 1);
    m_bof = m_eof = false;
}

void DataSet::checkBrowseMode()
{
    checkActive();
    // If post() throws, the calling move stops before it touches the cursor.
    if (isEditing())
        post();
}

void DataSet::first()
{
    checkBrowseMode();
    setCursor(0);
    m_bof = true;
    emit dataChange(nullptr);
}

void DataSet::last()
{
    checkBrowseMode();
    setCursor(recordCount() - 1);
    m_eof = true;
    emit dataChange(nullptr);
}

void DataSet::next()
{
    checkBrowseMode();
    if (m_cursor + 1 < recordCount()) {
        ++m_cursor;
        m_bof = m_eof = false;
        emit dataChange(nullptr);
    } else {
        // The cursor stays on the last row and no dataChange is sent, as the row shown is the
        // same.
        m_eof = true;
    }
}

void DataSet::prior()
{
    checkBrowseMode();
    if (m_cursor > 0) {
        --m_cursor;
        m_bof = m_eof = false;
        emit dataChange(nullptr);
    } else {
        m_bof = true;
    }
}

int DataSet::recNo() const
{
    // A row being inserted has no position among the visible rows yet.
    if (!active() || m_state == DataSetState::Insert)
        return 0;
    return m_cursor < 0 ? 0 : m_cursor + 1;
}

void DataSet::setRecNo(int recNo)
{
    checkBrowseMode();
    setCursor(recNo - 1);
    emit dataChange(nullptr);
}

const Variant &DataSet::currentValue(int fieldIndex) const
{
    if (fieldIndex < 0 || fieldIndex >= fieldCount())
        throw EListError::indexOutOfBounds(fieldIndex);
    // The buffer comes before the row lookup because an insert into an empty dataset has no
    // current row.
    if (isEditing())
        return m_buffer.at(fieldIndex);
    const int row = active() ? currentRowIndex() : -1;
    if (row < 0)
        return nullValue();
    const DataRow &r = decodedRow(row);
    return fieldIndex < r.size() ? r.at(fieldIndex) : nullValue();
}

void DataSet::setCurrentValue(int fieldIndex, const Variant &value)
{
    if (!isEditing())
        raise(QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
    if (fieldIndex < 0 || fieldIndex >= fieldCount())
        throw EListError::indexOutOfBounds(fieldIndex);
    // Only the buffer changes; the stored row keeps its value until post().
    m_buffer[fieldIndex] = value;
    emit dataChange(m_fields[size_t(fieldIndex)].get());
}

} // namespace rtl
