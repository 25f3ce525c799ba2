/*
 * Searches the visible records by key fields and decides which rows are visible. locate() walks
 * cursor positions and compares stored values with search values converted to the field types. The
 * filter setters parse and bind an expression first, then rebuild m_visible through reapplyFilter,
 * which requires browse mode.
 */
#include "platform/data/dataset.h"

#include "platform/data/filter_p.h"

namespace rtl {

// ---------------------------------------------------------------- locate and filter

QVector<int> DataSet::keyFieldIndexes(const QString &keyFields) const
{
    // Names are separated by semicolons and may have spaces around them, as in "Code; Name". A
    // text such as ";" yields no names and raises.
    QVector<int> indexes;
    const QStringList names = keyFields.split(u';', Qt::SkipEmptyParts);
    for (const QString &name : names)
        indexes.append(fieldByName(name.trimmed())->index());
    if (indexes.isEmpty())
        raise(QStringLiteral("Faltan los campos de búsqueda"));
    return indexes;
}

bool DataSet::locate(const QString &keyFields, const Variant &keyValues, LocateOptions options)
{
    checkBrowseMode();
    const QVector<int> keys = keyFieldIndexes(keyFields);
    QVector<Variant> wanted;
    // A single key takes a plain value or an array of one; several keys need an array of exactly
    // that many values.
    if (keys.size() == 1 && !keyValues.isArray()) {
        wanted.append(keyValues);
    } else {
        if (!keyValues.isArray() || keyValues.arraySize() != keys.size())
            raise(QStringLiteral("Se esperaban %1 valores de búsqueda").arg(keys.size()));
        wanted = keyValues.array();
    }
    for (int k = 0; k < keys.size(); ++k)
        wanted[k] = m_fields[size_t(keys[k])]->convert(wanted[k]);

    const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = options.testFlag(LocateOption::PartialKey);
    const int count = recordCount();
    for (int pos = 0; pos < count; ++pos) {
        // The cursor counts visible records, so a position is translated to a row index only when
        // a filter is in use.
        const int row = m_useVisible ? m_visible[size_t(pos)] : pos;
        bool match = true;
        for (int k = 0; match && k < keys.size(); ++k) {
            const Variant have = m_rows.value(row, keys[k]);
            const Variant &want = wanted[k];
            // A null matches only another null, whatever the options say.
            if (have.isEmptyOrNull() || want.isEmptyOrNull()) {
                match = have.isEmptyOrNull() && want.isEmptyOrNull();
            } else if (want.isString() && have.isString()) {
                const QString h = have.toString();
                const QString w = want.toString();
                // Case and partial matching apply only to text: with PartialKey, "Mar" finds
                // "Marta". Other types must compare equal.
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
    // Without a match the cursor stays put and no signal is sent.
    return false;
}

void DataSet::setFilter(const QString &text)
{
    std::shared_ptr<FilterExpression> parsed;
    // A blank text leaves the pointer null, meaning no filter. A text that fails to parse or bind
    // throws before the current filter is replaced.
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
    // Binding comes before the flag changes, so an expression that does not fit the fields leaves
    // filtering off.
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
    // Old positions mean nothing in the rebuilt list, so the cursor starts over.
    setCursor(0);
    emit dataChange(nullptr);
}

} // namespace rtl
