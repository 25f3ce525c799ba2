/*
 * Fills, empties and replaces the rows of a dataset. Rows sit in m_rows, the records a filter lets
 * through are listed by row index in m_visible, and the cursor counts positions among the visible
 * records. Whatever replaces m_rows must also call forgetDecoded, then rebuildVisible, then
 * setCursor, and only then tell listeners. The assignData overloads do just the first half,
 * matching incoming columns to the fields, so their caller has to finish the sequence.
 */
#include "platform/data/dataset.h"

#include "platform/data/filter_p.h"

namespace rtl {

// ---------------------------------------------------------------- open and close

void DataSet::open()
{
    if (active())
        return;
    // Rows are cleared before doOpen, so that call starts from an empty store. If it throws, the
    // dataset simply stays inactive.
    m_rows.clear();
    forgetDecoded();
    doOpen();
    try {
        // A failure here comes after doOpen has succeeded, so the handler undoes that with doClose
        // before passing the error on.
        rebuildVisible();
    } catch (...) {
        m_rows.clear();
        forgetDecoded();
        doClose();
        throw;
    }
    // The state is assigned directly and both signals wait until the cursor is placed, so a
    // listener reading the current record finds it ready.
    m_state = DataSetState::Browse;
    setCursor(0);
    emit stateChange();
    emit dataChange(nullptr);
}

void DataSet::doOpen()
{
    if (m_fields.empty())
        raise(QStringLiteral("Falta el proveedor de datos o el paquete de datos"));
}

void DataSet::close()
{
    if (!active())
        return;
    // A pending edit is dropped without being posted.
    m_buffer.clear();
    m_insertAt = -1;
    // doClose runs while the rows are still in place; they are released only afterwards.
    doClose();
    m_rows.clear();
    forgetDecoded();
    m_visible.clear();
    m_cursor = -1;
    m_bof = m_eof = true;
    setState(DataSetState::Inactive);
    emit dataChange(nullptr);
}

void DataSet::createDataSet()
{
    if (m_fields.empty())
        raise(QStringLiteral("No hay campos definidos para crear el conjunto de datos"));
    close();
    // close() returns at once on an inactive dataset, so rows left from an earlier assignData have
    // to be cleared here as well.
    m_rows.clear();
    forgetDecoded();
    rebuildVisible();
    m_state = DataSetState::Browse;
    setCursor(0);
    emit stateChange();
    emit dataChange(nullptr);
}

void DataSet::emptyDataSet()
{
    checkActive();
    if (isEditing())
        cancel();
    m_rows.clear();
    forgetDecoded();
    rebuildVisible();
    setCursor(0);
    emit dataChange(nullptr);
}

void DataSet::refresh()
{
    checkActive();
    checkBrowseMode();
    // Nothing is loaded again here; the existing rows stay and the cursor returns to the first
    // one.
    first();
}

void DataSet::assignData(const QVector<FieldDef> &defs, std::vector<DataRow> rows)
{
    RowStore store;
    store.reserve(int(rows.size()));
    for (DataRow &r : rows) {
        store.append(r);
        DataRow().swap(r); // each row goes as soon as it is stored
    }
    std::vector<DataRow>().swap(rows);
    assignData(defs, std::move(store));
}

void DataSet::assignData(const QVector<FieldDef> &defs, RowStore rows)
{
    forgetDecoded();
    // Fields made from earlier data may be rebuilt to fit the new structure. Fields defined
    // beforehand are kept, and the data must fit them.
    if (m_fields.empty() || m_dynamicFields)
        assignDynamicFields(defs, std::move(rows));
    else
        assignDefinedFields(defs, std::move(rows));
}

void DataSet::assignDynamicFields(const QVector<FieldDef> &defs, RowStore rows)
{
    // Reuse the dynamic fields when the structure is the same, so that
    // pointers to them stay valid across a reopen.
    bool same = !m_fields.empty() && int(m_fields.size()) == defs.size();
    // Names and types are compared position by position, so the same columns in another order
    // count as a new structure.
    for (int i = 0; same && i < defs.size(); ++i)
        same = m_fields[size_t(i)]->fieldName() == defs[i].name && m_fields[size_t(i)]->dataType() == defs[i].type;
    if (!same) {
        // The new fields are built aside, so a duplicate name raises while m_fields is still
        // intact. Case is ignored: "Id" and "ID" collide.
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
    DataRow values;
    for (int r = 0; r < rows.size(); ++r) {
        // Each row must have one value per field. With three fields, a row of two values gains a
        // default one and a row of five loses its last two.
        if (rows.valueCount(r) != defs.size()) {
            rows.readRow(r, values);
            values.resize(defs.size());
            rows.replace(r, values);
        }
    }
    m_rows = std::move(rows);
}

// Defined fields: each one must be in the data, and its values convert.
void DataSet::assignDefinedFields(const QVector<FieldDef> &defs, RowStore rows)
{
    // source[i] is the data column that feeds field i. With fields A, B and data columns B, X, A
    // it becomes {2, 0}, and X is ignored.
    QVector<int> source(fieldCount(), -1);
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
        // Rows can be taken over whole only if columns match in number, order and type and no
        // sized text column is wider than its field. A column of 30 for a field of 20 forces the
        // slow path, where convert cuts the text.
        identity = identity && source[i] == i && defs[source[i]].type == f->dataType()
                   && !(f->size() > 0 && isStringType(f->dataType()) && f->dataType() != FieldType::Memo
                        && f->dataType() != FieldType::WideMemo && defs[source[i]].size > f->size());
    }
    if (identity) {
        m_rows = std::move(rows);
        return;
    }
    RowStore mapped;
    mapped.reserve(rows.size());
    DataRow in;
    for (int r = 0; r < rows.size(); ++r) {
        rows.readRow(r, in);
        DataRow out(fieldCount());
        for (int i = 0; i < fieldCount(); ++i) {
            const int j = source[i];
            // A short row or an empty value leaves the field at its default.
            if (j >= in.size() || in[j].isEmptyOrNull())
                continue;
            const Field *f = m_fields[size_t(i)].get();
            try {
                // Equal types are copied as they are, except text, which still goes through
                // convert for its length limit.
                out[i] = f->dataType() == defs[j].type && !isStringType(f->dataType()) ? in[j] : f->convert(in[j]);
            } catch (const Exception &e) {
                raise(QStringLiteral("El valor de la fila %1 no sirve para el campo '%2': %3")
                          .arg(r + 1)
                          .arg(f->fieldName(), e.message()));
            }
        }
        mapped.append(out);
    }
    m_rows = std::move(mapped);
}

void DataSet::appendData(std::vector<DataRow> rows)
{
    checkActive();
    if (rows.empty())
        return;
    const bool wasEmpty = recordCount() == 0;
    // Rows are only added at the end, so indexes of existing rows stay valid even during an edit.
    const int first = m_rows.size();
    for (DataRow &r : rows) {
        if (r.size() != fieldCount())
            r.resize(fieldCount());
        m_rows.append(r);
        DataRow().swap(r);
    }
    const int last = m_rows.size() - 1;
    // With 10 rows and a pending insert at 10, adding three rows moves it to 13. A pending insert
    // at 4 stays where it is.
    if (m_state == DataSetState::Insert && m_insertAt >= first)
        m_insertAt = m_rows.size(); // a row appended by the user stays the last one
    // New indexes are higher than the ones already listed, so m_visible stays in ascending order,
    // which the binary search in post() relies on.
    if (m_useVisible)
        for (int i = first; i <= last; ++i)
            if (m_filter->matches(m_rows, i))
                m_visible.push_back(i);
    emit rowsAppended(first, last);
    // An empty dataset had no current record, so the cursor is placed on the first one now.
    // Otherwise the user's position is left alone.
    if (wasEmpty && recordCount() > 0 && !isEditing()) {
        setCursor(0);
        emit dataChange(nullptr);
    }
}

} // namespace rtl
