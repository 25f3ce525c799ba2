/*
 * Re-runs a parameterised dataset only when that is needed. The open dataset's parameters serve as
 * the record of the last run: the new values are compared with them, and a difference leads to
 * close, bind, check and open, in that order. Binding goes by the parameter's declared type first
 * and falls back on the value's own type when the declared one has no case.
 */
#include "library/data/requery.h"

#include "platform/data/dataset.h"

namespace gnlibre::data {

namespace {

bool absent(const rtl::Variant &v)
{
    return v.isEmptyOrNull();
}

// Every value present and equal to its parameter's current value.
bool sameValues(const rtl::DataSet &ds, const rtl::VariantArray &values)
{
    // An empty list proves nothing about the last run, so it counts as different and the query
    // runs again.
    if (values.isEmpty())
        return false;
    for (int i = 0; i < values.size(); ++i) {
        // A null value never counts as equal, so a list containing one leads to a new run each
        // time.
        if (absent(values[i]))
            return false;
        const rtl::Param &p = ds.params().at(i);
        const rtl::Variant current = p.isNull() ? rtl::Variant::null() : p.value();
        if (!(values[i] == current))
            return false;
    }
    return true;
}

// Fallback for parameters whose declared type `bind` has no case for: here the type of the value
// picks the setter, and anything unlisted is passed on as a variant.
void bindByKind(rtl::Param &p, const rtl::Variant &v)
{
    using K = rtl::Variant::Type;
    switch (v.type()) {
    case K::Int16: p.setAsSmallInt(qint16(v.toInt32())); return;
    case K::Int32:
    case K::Int8:
    case K::UInt8:
    case K::UInt16:
    case K::UInt32:
    case K::UInt64: p.setAsInteger(v.toInt32()); return;
    case K::Single:
    case K::Double:
    case K::Currency: p.setAsFloat(v.toDouble()); return;
    case K::Date: p.setAsDateTime(v.toDouble()); return;
    case K::OleStr:
    case K::String:
    case K::UString: p.setAsString(v.toString()); return;
    default: p.setAsVariant(v); return;
    }
}

// The declared type wins over the value's type: a text "12" given to an Integer parameter goes
// through toInt32 and is bound as a number.
void bind(rtl::Param &p, const rtl::Variant &v)
{
    using T = rtl::FieldType;
    switch (p.dataType()) {
    case T::String: p.setAsString(v.toString()); return;
    case T::SmallInt:
        p.setAsSmallInt(qint16(v.toInt32())); // the low 16 bits
        return;
    case T::Integer:
    case T::Word:
    case T::LongWord:
    case T::ShortInt:
    case T::Byte: p.setAsInteger(v.toInt32()); return;
    case T::Float:
    case T::Currency:
    case T::Single: p.setAsFloat(v.toDouble()); return;
    case T::Date: p.setAsDate(v.toDouble()); return;
    case T::DateTime: p.setAsDateTime(v.toDouble()); return;
    default: bindByKind(p, v); return;
    }
}

} // namespace

void reConsultar(rtl::DataSet &dataSet, const rtl::VariantArray &values, bool force)
{
    // The tests run from left to right, so parameters are compared only for an open dataset that
    // is not being forced.
    if (force || !dataSet.active() || !sameValues(dataSet, values)) {
        dataSet.close();
        // Absent values are skipped, not bound as null. With {5, null} the first parameter becomes
        // 5 and the second keeps what it held before.
        for (int i = 0; i < values.size(); ++i)
            if (!absent(values[i]))
                bind(dataSet.params().at(i), values[i]);
        // Checks every parameter, including those beyond the end of `values`. The message counts
        // from 1, so index 0 is reported as parameter 1. The dataset is already closed when this
        // throws.
        for (int i = 0; i < dataSet.params().count(); ++i) {
            const rtl::Param &p = dataSet.params().at(i);
            if (p.paramType() == rtl::ParamType::Input && p.isNull())
                throw rtl::Exception(
                    QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2").arg(i + 1).arg(dataSet.objectName()));
        }
        dataSet.open();
    }
    // Runs after a skipped query too, so callers start at the first row whether or not the data
    // was fetched again.
    if (dataSet.active() && !dataSet.isEmpty())
        dataSet.first();
}

} // namespace gnlibre::data
