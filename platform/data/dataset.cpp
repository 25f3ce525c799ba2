/*
 * Keeps a table of rows in memory, with typed fields, a cursor, an edit buffer and an optional
 * filter. Rows lie in m_rows; when a filter is on, m_visible lists the indexes of the rows that
 * pass it, and the cursor counts positions in that view, not in the store. Editing works on
 * m_buffer, and post() moves it into m_rows, rebuilds the view and places the cursor again.
 * Opening and loading a packet both fill m_rows first, then rebuild the view, set the state and at
 * last send the signals, so that listeners find a settled cursor.
 */
#include "platform/data/dataset.h"

#include "platform/data/datapacket.h"
#include "platform/data/filter_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <mutex>
#include <thread>

namespace rtl {

namespace {

// Frees the rows of a large dataset closed on the interface thread on a
// thread of its own (a hundred thousand rows of values take tens of
// milliseconds to free). The freeing threads are joined before the next one
// starts and when this code is unloaded or the program ends.
class RowReaper
{
public:
    static constexpr size_t LargeRows = 4096;

    // A std::thread destroyed while still joinable ends the program, so the last ones are joined
    // here.
    ~RowReaper() { joinAll(); }

    // The swap empties the caller's vector at once, whatever the freeing costs. joinAll() must run
    // before the lock is taken here, because it locks the same mutex, which is not recursive.
    void release(std::vector<DataRow> &rows)
    {
        std::vector<DataRow> taken;
        taken.swap(rows);
        joinAll();
        std::lock_guard<std::mutex> lock(m_lock);
        // The lambda is mutable so that it can swap its captured rows into an empty temporary,
        // which frees them on the new thread.
        m_threads.emplace_back([r = std::move(taken)]() mutable { std::vector<DataRow>().swap(r); });
    }

private:
    void joinAll()
    {
        // Holding the lock while joining cannot deadlock, since the freeing threads never take it.
        std::lock_guard<std::mutex> lock(m_lock);
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

// Leaves rows empty on either path. With no application object, on another thread or below
// LargeRows, the rows are freed in place.
void releaseRows(std::vector<DataRow> &rows)
{
    static RowReaper reaper;
    const QCoreApplication *app = QCoreApplication::instance();
    if (rows.size() >= RowReaper::LargeRows && app && QThread::currentThread() == app->thread())
        reaper.release(rows);
    else
        rows.clear();
}

// One shared null, so that currentValue() can return a reference even when there is no row to
// refer to.
const Variant &nullValue()
{
    static const Variant v = Variant::null();
    return v;
}

} // namespace

DataSet::DataSet(QObject *owner)
    : QObject(owner)
{
}

DataSet::~DataSet() = default;

// ---------------------------------------------------------------- errors and state

void DataSet::raise(const QString &message) const
{
    // The object's name goes in front when it has one: a dataset named "Lines" gives "Lines: " and
    // the message. The function does not return, which fieldByName() relies on to need no value
    // after it.
    const QString name = objectName();
    throw EDatabaseError(name.isEmpty() ? message : name + QStringLiteral(": ") + message);
}

void DataSet::checkActive() const
{
    if (!active())
        raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos cerrado"));
}

void DataSet::checkInactive() const
{
    if (active())
        raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos abierto"));
}

// Signals only a real change. Methods that must place the cursor before listeners run set m_state
// directly and emit stateChange themselves.
void DataSet::setState(DataSetState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChange();
}

// ---------------------------------------------------------------- fields

Field *DataSet::addField(const QString &name, FieldType type, int size, bool required)
{
    checkInactive();
    // Dynamic fields were made from received data. The first field defined by hand discards them
    // all, so the two kinds never mix.
    if (m_dynamicFields) {
        m_fields.clear();
        m_dynamicFields = false;
    }
    if (name.trimmed().isEmpty())
        raise(QStringLiteral("Falta el nombre del campo"));
    if (findField(name))
        raise(QStringLiteral("Nombre de campo duplicado '%1'").arg(name));
    // A string field given no size gets 20 characters; memo types are left without one.
    if (size <= 0 && (type == FieldType::String || type == FieldType::FixedChar || type == FieldType::WideString))
        size = 20;
    // The index is the count before the insertion, so the first field gets 0. The vector holds
    // pointers, so a Field keeps its address when the vector grows.
    m_fields.push_back(std::make_unique<Field>(this, name, type, size, int(m_fields.size())));
    Field *f = m_fields.back().get();
    f->setRequired(required);
    return f;
}

Field *DataSet::addField(const FieldDef &def)
{
    Field *f = addField(def.name, def.type, def.size, def.required);
    f->setReadOnly(def.readOnly);
    f->setProviderFlags(def.providerFlags);
    return f;
}

// Destroys the Field objects, so pointers handed out earlier are no longer valid. With no fields
// left, the next assignData() takes its structure from the data.
void DataSet::clearFields()
{
    checkInactive();
    m_fields.clear();
    m_dynamicFields = false;
}

Field *DataSet::field(int index) const
{
    if (index < 0 || index >= fieldCount())
        throw EListError::indexOutOfBounds(index);
    return m_fields[size_t(index)].get();
}

// The pointers stay owned by the dataset.
QList<Field *> DataSet::fields() const
{
    QList<Field *> out;
    out.reserve(fieldCount());
    for (const auto &f : m_fields)
        out.append(f.get());
    return out;
}

// Names match without regard to case, and an unknown one gives null; fieldByName() raises instead.
Field *DataSet::findField(const QString &name) const
{
    for (const auto &f : m_fields)
        if (f->fieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

Field *DataSet::fieldByName(const QString &name) const
{
    if (Field *f = findField(name))
        return f;
    raise(QStringLiteral("No se encontró el campo '%1'").arg(name));
}

QVector<FieldDef> DataSet::fieldDefs() const
{
    QVector<FieldDef> defs;
    defs.reserve(fieldCount());
    for (const auto &f : m_fields)
        defs.append({f->fieldName(), f->dataType(), f->size(), f->required(), f->readOnly(), f->providerFlags()});
    return defs;
}

// ---------------------------------------------------------------- open and close

void DataSet::open()
{
    if (active())
        return;
    // The state is still inactive while doOpen() runs, so if it raises the dataset simply stays
    // closed.
    m_rows.clear();
    doOpen();
    try {
        rebuildVisible();
    } catch (...) {
        // A filter that cannot be applied to these fields undoes the opening: the rows go,
        // doClose() reverses doOpen(), and the state has not changed yet.
        m_rows.clear();
        doClose();
        throw;
    }
    // The state comes before the cursor because recordCount() gives 0 while inactive, and
    // setCursor() would then settle on -1.
    m_state = DataSetState::Browse;
    setCursor(0);
    emit stateChange();
    emit dataChange(nullptr);
}

// The base version brings no rows; it only demands that fields exist.
void DataSet::doOpen()
{
    if (m_fields.empty())
        raise(QStringLiteral("Falta el proveedor de datos o el paquete de datos"));
}

void DataSet::close()
{
    if (!active())
        return;
    // A pending edit is dropped here, not posted.
    m_buffer.clear();
    m_insertAt = -1;
    doClose();
    releaseRows(m_rows);
    m_visible.clear();
    m_cursor = -1;
    m_bof = m_eof = true;
    setState(DataSetState::Inactive);
    emit dataChange(nullptr);
}

// Opens with no rows and without doOpen(). Whatever was open is closed first and its rows are
// lost; the cursor ends at -1 with both end flags set.
void DataSet::createDataSet()
{
    if (m_fields.empty())
        raise(QStringLiteral("No hay campos definidos para crear el conjunto de datos"));
    close();
    m_rows.clear();
    rebuildVisible();
    m_state = DataSetState::Browse;
    setCursor(0);
    emit stateChange();
    emit dataChange(nullptr);
}

void DataSet::emptyDataSet()
{
    checkActive();
    // The pending edit is cancelled, since its row is about to vanish. The dataset stays open with
    // its fields, and doDelete() is not called for the rows.
    if (isEditing())
        cancel();
    m_rows.clear();
    rebuildVisible();
    setCursor(0);
    emit dataChange(nullptr);
}

void DataSet::refresh()
{
    // Fetches nothing again: it posts a pending edit and returns to the first record.
    checkActive();
    checkBrowseMode();
    first();
}

void DataSet::assignData(const QVector<FieldDef> &defs, std::vector<DataRow> rows)
{
    // Without defined fields the data dictates the structure; otherwise its columns are fitted to
    // the defined ones. Either way m_rows is replaced last, so a raise leaves the old rows. The
    // view and the cursor are left to the caller.
    const bool restructure = m_fields.empty() || m_dynamicFields;
    if (restructure) {
        // Reuse the dynamic fields when the structure is the same, so that
        // pointers to them stay valid across a reopen.
        bool same = !m_fields.empty() && int(m_fields.size()) == defs.size();
        for (int i = 0; same && i < defs.size(); ++i)
            same = m_fields[size_t(i)]->fieldName() == defs[i].name && m_fields[size_t(i)]->dataType() == defs[i].type;
        if (!same) {
            // Built aside so that a duplicate name raises before m_fields is touched. Moving it in
            // destroys the old Field objects.
            std::vector<std::unique_ptr<Field>> made;
            for (int i = 0; i < defs.size(); ++i) {
                const FieldDef &d = defs[i];
                for (const auto &f : made)
                    if (f->fieldName().compare(d.name, Qt::CaseInsensitive) == 0)
                        raise(QStringLiteral("Nombre de campo duplicado '%1'").arg(d.name));
                auto f = std::make_unique<Field>(this, d.name, d.type, d.size, i);
                f->setRequired(d.required);
                f->setReadOnly(d.readOnly);
                f->setProviderFlags(d.providerFlags);
                made.push_back(std::move(f));
            }
            m_fields = std::move(made);
        }
        m_dynamicFields = true;
        // Every stored row gets one value per field: short rows are padded, long ones cut.
        for (DataRow &r : rows)
            if (r.size() != defs.size())
                r.resize(defs.size());
        m_rows = std::move(rows);
        return;
    }

    // Defined fields: each one must be in the data, and its values convert.
    QVector<int> source(fieldCount(), -1);
    // True while the data matches the defined fields in count, order and type, which lets the rows
    // be moved in whole instead of being copied value by value.
    bool identity = defs.size() == fieldCount();
    for (int i = 0; i < fieldCount(); ++i) {
        const Field *f = m_fields[size_t(i)].get();
        for (int j = 0; j < defs.size(); ++j) {
            if (defs[j].name.compare(f->fieldName(), Qt::CaseInsensitive) == 0) {
                source[i] = j;
                break;
            }
        }
        if (source[i] < 0)
            raise(QStringLiteral("Falta el campo '%1' en los datos recibidos").arg(f->fieldName()));
        // A sized string field also needs data no wider than itself: a field of 20 receiving a
        // column of 30 ends the shortcut, so its values go through convert(). Memos are exempt.
        identity = identity && source[i] == i && defs[source[i]].type == f->dataType()
            && !(f->size() > 0 && isStringType(f->dataType()) && f->dataType() != FieldType::Memo
                 && f->dataType() != FieldType::WideMemo && defs[source[i]].size > f->size());
    }
    if (identity) {
        m_rows = std::move(rows);
        return;
    }
    std::vector<DataRow> mapped;
    mapped.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const DataRow &in = rows[r];
        DataRow out(fieldCount());
        for (int i = 0; i < fieldCount(); ++i) {
            const int j = source[i];
            // A value that is absent from a short row, empty or null stays unset in the new row.
            if (j >= in.size() || in[j].isEmptyOrNull())
                continue;
            const Field *f = m_fields[size_t(i)].get();
            try {
                // Strings go through convert() even when the types agree; other values of the same
                // type are copied as they are.
                out[i] = f->dataType() == defs[j].type && !isStringType(f->dataType()) ? in[j] : f->convert(in[j]);
            } catch (const Exception &e) {
                // Adds the row, counted from 1, and the field to the conversion error. The name
                // and the message go into one arg() call so that a "%3" inside the name is not
                // taken for a place marker.
                raise(QStringLiteral("El valor de la fila %1 no sirve para el campo '%2': %3")
                          .arg(r + 1)
                          .arg(f->fieldName(), e.message()));
            }
        }
        mapped.push_back(std::move(out));
    }
    m_rows = std::move(mapped);
}

// Adds rows without moving the cursor or ending an edit. The signal carries store indexes, not
// view positions: 50 rows added to 100 give 100 and 149.
void DataSet::appendData(std::vector<DataRow> rows)
{
    checkActive();
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    for (DataRow &r : rows)
        if (r.size() != fieldCount())
            r.resize(fieldCount());
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // New indexes are higher than those already listed, so m_visible stays ascending, as the
    // binary search in post() requires.
    if (m_useVisible)
        for (size_t i = size_t(first); i < m_rows.size(); ++i)
            if (m_filter->matches(m_rows[i]))
                m_visible.push_back(int(i));
    emit rowsAppended(first, int(m_rows.size()) - 1);
}

// ---------------------------------------------------------------- rows and cursor

const DataRow &DataSet::storedRow(int index) const
{
    if (index < 0 || index >= storedRowCount())
        throw EListError::indexOutOfBounds(index);
    return m_rows[size_t(index)];
}

bool DataSet::rowVisible(const DataRow &row) const
{
    return !m_useVisible || m_filter->matches(row);
}

void DataSet::rebuildVisible()
{
    // Without an active filter m_visible stays empty and a cursor position is itself the row
    // index. With one, if rows 1 and 4 pass, m_visible is {1, 4} and cursor 1 means row 4.
    m_useVisible = m_filtered && m_filter;
    m_visible.clear();
    if (!m_useVisible)
        return;
    m_filter->bind(*this);
    m_visible.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_filter->matches(m_rows[i]))
            m_visible.push_back(int(i));
}

int DataSet::recordCount() const
{
    if (!active())
        return 0;
    return m_useVisible ? int(m_visible.size()) : int(m_rows.size());
}

// Turns the cursor into an index in m_rows, or -1 when there is no current record.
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
    // Out of range positions are pulled in: with 5 records, 9 becomes 4 and -3 becomes 0. Both end
    // flags are cleared, so first() and last() must set theirs afterwards.
    m_cursor = qBound(0, position, count - 1);
    m_bof = m_eof = false;
}

// Moving away from an edited row posts it. If post() raises, the caller's move does not happen and
// the edit stays pending.
void DataSet::checkBrowseMode()
{
    checkActive();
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
        // On the last record the cursor stays and only the flag changes, without a signal, so a
        // loop that runs until the end flag is set handles that record once. prior() mirrors this
        // at the start.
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

// Counts from 1 within the view; 0 means closed, empty or inserting.
int DataSet::recNo() const
{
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
    // While editing, every read comes from the buffer, so the pending values are seen before they
    // are posted.
    if (isEditing())
        return m_buffer.at(fieldIndex);
    const int row = active() ? currentRowIndex() : -1;
    if (row < 0)
        return nullValue();
    const DataRow &r = m_rows[size_t(row)];
    return fieldIndex < r.size() ? r.at(fieldIndex) : nullValue();
}

void DataSet::setCurrentValue(int fieldIndex, const Variant &value)
{
    if (!isEditing())
        raise(QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
    if (fieldIndex < 0 || fieldIndex >= fieldCount())
        throw EListError::indexOutOfBounds(fieldIndex);
    // Only the buffer changes. The signal names the field, while the other methods send null when
    // the whole record may have changed.
    m_buffer[fieldIndex] = value;
    emit dataChange(m_fields[size_t(fieldIndex)].get());
}

// ---------------------------------------------------------------- editing

void DataSet::append()
{
    checkBrowseMode();
    m_buffer = DataRow(fieldCount());
    // The new row will go after the last stored row. The cursor is not moved, so cancel() can
    // return to the same record.
    m_insertAt = int(m_rows.size());
    setState(DataSetState::Insert);
    emit dataChange(nullptr);
}

void DataSet::insert()
{
    checkBrowseMode();
    const int row = currentRowIndex();
    m_buffer = DataRow(fieldCount());
    // A store index, since hidden rows may lie between visible ones: with m_visible {1, 4} and
    // cursor 1 the new row goes in at 4. It is read after checkBrowseMode(), which may post and
    // move the cursor.
    m_insertAt = row < 0 ? int(m_rows.size()) : row;
    setState(DataSetState::Insert);
    emit dataChange(nullptr);
}

void DataSet::edit()
{
    checkActive();
    if (isEditing())
        return;
    // With no record to edit, this starts a new one instead.
    if (recordCount() == 0) {
        append();
        return;
    }
    // The buffer is a copy, so the stored row stays intact until post().
    m_buffer = m_rows[size_t(currentRowIndex())];
    m_buffer.resize(fieldCount());
    setState(DataSetState::Edit);
    emit dataChange(nullptr);
}

void DataSet::checkRequired() const
{
    // An AutoInc field may be left empty even when required. The first missing value in field
    // order raises.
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
    // Runs before m_rows changes. If it or checkRequired() raises, the stored rows are untouched
    // and the edit is still pending. A null old row marks an insertion.
    doPost(inserting ? nullptr : &m_rows[size_t(row)], m_buffer);
    if (inserting) {
        row = qBound(0, row, int(m_rows.size()));
        m_rows.insert(m_rows.begin() + row, std::move(m_buffer));
    } else {
        m_rows[size_t(row)] = std::move(m_buffer);
    }
    m_buffer.clear();
    m_insertAt = -1;
    const int oldCursor = m_cursor;
    // The new values may bring the row into the filter or take it out, so the view is rebuilt
    // before the cursor is placed.
    rebuildVisible();
    int position = row;
    if (m_useVisible) {
        // Finds the row's place in the view. If row 4 is edited out of {1, 4, 7}, the view is {1,
        // 7} and the search gives position 1, so the cursor lands on row 7, the next one. A hidden
        // row never moves the cursor beyond its old position.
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
    // A row being inserted is not stored yet, so dropping the buffer is enough.
    if (m_state == DataSetState::Insert) {
        cancel();
        return;
    }
    if (recordCount() == 0)
        raise(QStringLiteral("No se puede realizar esta operación en un conjunto de datos vacío"));
    if (m_state == DataSetState::Edit)
        cancel();
    const int row = currentRowIndex();
    // Called while the row still exists; if it raises, nothing is removed.
    doDelete(m_rows[size_t(row)]);
    m_rows.erase(m_rows.begin() + row);
    // The same position now holds the following record. Removing the last of 5, at position 4,
    // leaves 4 records and the cursor is pulled back to 3.
    const int position = m_cursor;
    rebuildVisible();
    setCursor(position);
    emit dataChange(nullptr);
}

void DataSet::appendRecord(const QVector<Variant> &values)
{
    // Stays outside the try: it may raise while posting an earlier edit, and that edit must not be
    // cancelled.
    append();
    try {
        // Empty values leave their field unset, surplus values are ignored, and fields beyond the
        // list stay unset.
        for (int i = 0; i < values.size() && i < fieldCount(); ++i)
            if (!values[i].isEmpty())
                m_fields[size_t(i)]->setValue(values[i]);
        post();
    } catch (...) {
        cancel();
        throw;
    }
}

// ---------------------------------------------------------------- locate and filter

QVector<int> DataSet::keyFieldIndexes(const QString &keyFields) const
{
    QVector<int> indexes;
    // "A; B" gives two names, trimmed; empty parts are skipped, but an unknown name or a list with
    // no names raises.
    const QStringList names = keyFields.split(u';', Qt::SkipEmptyParts);
    for (const QString &name : names)
        indexes.append(fieldByName(name.trimmed())->index());
    if (indexes.isEmpty())
        raise(QStringLiteral("Faltan los campos de búsqueda"));
    return indexes;
}

// Scans the visible records from the first, not from the cursor. When none matches, the cursor
// stays and the result is false, though a pending edit has already been posted.
bool DataSet::locate(const QString &keyFields, const Variant &keyValues, LocateOptions options)
{
    checkBrowseMode();
    const QVector<int> keys = keyFieldIndexes(keyFields);
    QVector<Variant> wanted;
    if (keys.size() == 1 && !keyValues.isArray()) {
        wanted.append(keyValues);
    } else {
        if (!keyValues.isArray() || keyValues.arraySize() != keys.size())
            raise(QStringLiteral("Se esperaban %1 valores de búsqueda").arg(keys.size()));
        wanted = keyValues.array();
    }
    // Search values take the type of their field before the scan, so a number given as text can
    // match a numeric field.
    for (int k = 0; k < keys.size(); ++k)
        wanted[k] = m_fields[size_t(keys[k])]->convert(wanted[k]);

    const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive
                                                                                   : Qt::CaseSensitive;
    const bool partial = options.testFlag(LocateOption::PartialKey);
    const int count = recordCount();
    for (int pos = 0; pos < count; ++pos) {
        const DataRow &row = m_rows[size_t(m_useVisible ? m_visible[size_t(pos)] : pos)];
        bool match = true;
        for (int k = 0; match && k < keys.size(); ++k) {
            const Variant &have = row.at(keys[k]);
            const Variant &want = wanted[k];
            // An empty or null value matches only another such value.
            if (have.isEmptyOrNull() || want.isEmptyOrNull()) {
                match = have.isEmptyOrNull() && want.isEmptyOrNull();
            } else if (want.isString() && have.isString()) {
                const QString h = have.toString();
                const QString w = want.toString();
                // With PartialKey, "Gar" finds "Garden"; this applies to every string key, not
                // just the last.
                match = partial ? h.startsWith(w, cs) : h.compare(w, cs) == 0;
            } else {
                match = have.compare(want) == 0;
            }
        }
        if (match) {
            setCursor(pos);
            emit dataChange(nullptr);
            return true;
        }
    }
    return false;
}

void DataSet::setFilter(const QString &text)
{
    std::shared_ptr<FilterExpression> parsed;
    // Blank text leaves no filter, so all rows show. Parsing and binding come before any member
    // changes, so a filter that raises there leaves the previous one in force.
    if (!text.trimmed().isEmpty())
        parsed = FilterExpression::parse(text);
    if (active() && m_filtered && parsed)
        parsed->bind(*this);
    m_filterText = text;
    m_filter = std::move(parsed);
    if (active() && m_filtered)
        reapplyFilter();
}

void DataSet::setFiltered(bool on)
{
    if (m_filtered == on)
        return;
    // Binding first lets a filter that does not fit the fields raise before m_filtered changes.
    if (on && active() && m_filter)
        m_filter->bind(*this);
    m_filtered = on;
    if (active())
        reapplyFilter();
}

void DataSet::reapplyFilter()
{
    checkBrowseMode();
    rebuildVisible();
    setCursor(0);
    emit dataChange(nullptr);
}

// ---------------------------------------------------------------- packets

QByteArray DataSet::saveToPacket() const
{
    return writeDataPacket(*this);
}

void DataSet::setXmlData(const QString &xml)
{
    loadFromPacket(packetTextBytes(xml));
}

void DataSet::loadFromPacket(const QByteArray &packet)
{
    // Parsed before anything else, so an unreadable packet does not even cancel a pending edit.
    DataPacket data = readDataPacket(packet);
    // Work on a copy of the structure so that a failure changes nothing.
    std::vector<DataRow> savedRows;
    if (active() && isEditing())
        cancel();
    const bool wasActive = active();
    savedRows.swap(m_rows);
    try {
        assignData(data.fields, std::move(data.rows));
    } catch (...) {
        // Puts the former rows back after assignData() has refused the new ones.
        m_rows.swap(savedRows);
        throw;
    }
    if (wasActive) {
        // close() discards m_rows, so the loaded rows are held aside while it runs and put back
        // afterwards.
        std::vector<DataRow> loaded;
        loaded.swap(m_rows);
        close(); // lets derived classes let go of what they hold
        m_rows.swap(loaded);
    }
    rebuildVisible();
    m_state = DataSetState::Browse;
    setCursor(0);
    emit stateChange();
    emit dataChange(nullptr);
}

void DataSet::saveToFile(const QString &path) const
{
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed save
    // keeps the old file. A failed write() also makes commit() fail, so one check covers both.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("No se pudo crear el archivo '%1': %2").arg(path, file.errorString()));
    file.write(saveToPacket());
    if (!file.commit())
        throw EInOutError(QStringLiteral("No se pudo escribir el archivo '%1': %2").arg(path, file.errorString()));
}

void DataSet::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("No se pudo abrir el archivo '%1': %2").arg(path, file.errorString()));
    loadFromPacket(file.readAll());
}

} // namespace rtl
