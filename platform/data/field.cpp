/*
 * Converts between stored Variants and the types callers work with. A Field holds no value of its
 * own: reads go to the dataset's current record by index, and writes pass through convert() before
 * the dataset receives them. A Param keeps its own value and stores it without checking it against
 * its type. Params is an ordered list of them, searched by name without regard to case.
 */
#include "platform/data/field.h"

#include "platform/core/format.h"
#include "platform/data/dataset.h"

#include <limits>

namespace rtl {

// Builds the exception without throwing it; the caller writes the throw.
EListError EListError::indexOutOfBounds(qsizetype index)
{
    return EListError(QStringLiteral("Índice de lista fuera de límites (%1)").arg(index));
}

EInvalidCast EInvalidCast::invalidTypecast()
{
    return EInvalidCast(QStringLiteral("Conversión de tipo no válida"));
}

QString fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::Unknown: return QStringLiteral("ftUnknown");
    case FieldType::String: return QStringLiteral("ftString");
    case FieldType::FixedChar: return QStringLiteral("ftFixedChar");
    case FieldType::WideString: return QStringLiteral("ftWideString");
    case FieldType::SmallInt: return QStringLiteral("ftSmallint");
    case FieldType::Integer: return QStringLiteral("ftInteger");
    case FieldType::LargeInt: return QStringLiteral("ftLargeint");
    case FieldType::ShortInt: return QStringLiteral("ftShortint");
    case FieldType::Byte: return QStringLiteral("ftByte");
    case FieldType::Word: return QStringLiteral("ftWord");
    case FieldType::LongWord: return QStringLiteral("ftLongWord");
    case FieldType::AutoInc: return QStringLiteral("ftAutoInc");
    case FieldType::Boolean: return QStringLiteral("ftBoolean");
    case FieldType::Float: return QStringLiteral("ftFloat");
    case FieldType::Single: return QStringLiteral("ftSingle");
    case FieldType::Currency: return QStringLiteral("ftCurrency");
    case FieldType::BCD: return QStringLiteral("ftBCD");
    case FieldType::Date: return QStringLiteral("ftDate");
    case FieldType::Time: return QStringLiteral("ftTime");
    case FieldType::DateTime: return QStringLiteral("ftDateTime");
    case FieldType::TimeStamp: return QStringLiteral("ftTimeStamp");
    case FieldType::Memo: return QStringLiteral("ftMemo");
    case FieldType::WideMemo: return QStringLiteral("ftWideMemo");
    case FieldType::Blob: return QStringLiteral("ftBlob");
    }
    // Reached only by a value outside the listed types. With no default label, compilers can warn
    // when a new type is missing above.
    return QStringLiteral("ftUnknown");
}

// Blob is left out, although convert() treats it like a memo. assignDefinedFields relies on this
// test to send text through convert().
bool isStringType(FieldType type) noexcept
{
    switch (type) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::WideMemo: return true;
    default: return false;
    }
}

// AutoInc counts as an integer, Boolean does not.
bool isIntegerType(FieldType type) noexcept
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::ShortInt:
    case FieldType::Byte:
    case FieldType::Word:
    case FieldType::LongWord:
    case FieldType::AutoInc: return true;
    default: return false;
    }
}

// Currency and BCD belong here because convert() stores them as doubles too.
bool isFloatType(FieldType type) noexcept
{
    return type == FieldType::Float || type == FieldType::Single || type == FieldType::Currency || type == FieldType::BCD;
}

bool isDateType(FieldType type) noexcept
{
    return type == FieldType::Date || type == FieldType::Time || type == FieldType::DateTime || type == FieldType::TimeStamp;
}

// ---------------------------------------------------------------- Field

Field::Field(DataSet *dataSet, const QString &name, FieldType type, int size, int index)
    : m_dataSet(dataSet), m_name(name), m_type(type), m_size(size), m_index(index)
{
}

QString Field::componentName() const
{
    if (!m_componentName.isEmpty())
        return m_componentName;
    // Without an explicit name, the dataset's object name is put in front: "Orders" and "Total"
    // give "OrdersTotal".
    return (m_dataSet ? m_dataSet->objectName() : QString()) + m_name;
}

Variant Field::value() const
{
    if (!m_dataSet)
        return Variant::null();
    const Variant &v = m_dataSet->currentValue(m_index);
    // Empty and null are merged into null, so the readers below need only isNull(). A field
    // without a dataset also reads as null.
    return v.isEmptyOrNull() ? Variant::null() : v;
}

bool Field::isNull() const
{
    return !m_dataSet || m_dataSet->currentValue(m_index).isEmptyOrNull();
}

// Gives the plain text of the value, ignoring any display format; a null gives an empty string.
QString Field::asString() const
{
    const Variant v = value();
    if (v.isNull())
        return QString();
    switch (m_type) {
    case FieldType::Date: return DateToStr(v.toDateTime());
    case FieldType::Time: return FormatDateTime(formatSettings().longTimeFormat, v.toDateTime());
    case FieldType::DateTime:
    case FieldType::TimeStamp: return DateTimeToStr(v.toDateTime());
    // These words are fixed whatever the locale, and textToBool reads them back.
    case FieldType::Boolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD: return FloatToStr(v.toDouble());
    default: return v.toString();
    }
}

// Null reads as 0 here, and as zero or false in the readers that follow, so isNull() is the way to
// tell a missing value from a real zero.
qint32 Field::asInteger() const
{
    const Variant v = value();
    return v.isNull() ? 0 : v.toInt32();
}

qint64 Field::asLargeInt() const
{
    const Variant v = value();
    return v.isNull() ? 0 : v.toInt64();
}

double Field::asFloat() const
{
    const Variant v = value();
    return v.isNull() ? 0.0 : v.toDouble();
}

TDateTime Field::asDateTime() const
{
    const Variant v = value();
    return v.isNull() ? 0.0 : v.toDateTime();
}

bool Field::asBoolean() const
{
    const Variant v = value();
    return v.isNull() ? false : v.toBool();
}

QString Field::displayText() const
{
    const Variant v = value();
    if (v.isNull())
        return QString();
    // A display format wins over the currency setting, but only for numbers and dates. On a text
    // or Boolean field it has no effect.
    if (!m_displayFormat.isEmpty()) {
        if (isFloatType(m_type) || isIntegerType(m_type))
            return FormatFloat(m_displayFormat, v.toExtended());
        if (isDateType(m_type))
            return FormatDateTime(m_displayFormat, v.toDateTime());
    }
    if (currency())
        return FormatCurrency(v.toExtended());
    return asString();
}

void Field::setValue(const Variant &value)
{
    if (!m_dataSet)
        throw EDatabaseError(QStringLiteral("El campo '%1' no pertenece a un conjunto de datos").arg(m_name));
    // The read-only rule is enforced on this path only; assignData fills rows without coming here,
    // so read-only fields can still be loaded.
    if (m_readOnly)
        throw EDatabaseError(QStringLiteral("El campo '%1' no se puede modificar").arg(displayLabel()));
    // Conversion happens first, so a value that does not fit throws and the record keeps its old
    // one.
    m_dataSet->setCurrentValue(m_index, convert(value));
}

// This setter and the ones below only wrap the value; the field's own type decides what is stored.
// setAsString("15") on an Integer field stores the number 15.
void Field::setAsString(const QString &value)
{
    setValue(Variant::fromString(value));
}

void Field::setAsInteger(qint32 value)
{
    setValue(Variant::fromInt32(value));
}

void Field::setAsLargeInt(qint64 value)
{
    setValue(Variant::fromInt64(value));
}

void Field::setAsFloat(double value)
{
    setValue(Variant::fromDouble(value));
}

void Field::setAsDateTime(TDateTime value)
{
    setValue(Variant::fromDate(value));
}

void Field::setAsBoolean(bool value)
{
    setValue(Variant::fromBool(value));
}

namespace {

// The value is a long double so that whole and fractional callers can share one message.
[[noreturn]] void rangeError(const Field &field, long double value, qint64 low, qint64 high)
{
    throw EDatabaseError(QStringLiteral("%1 no es un valor válido para el campo '%2'. El rango permitido es de %3 a %4")
                             .arg(FloatToStr(value), field.displayLabel())
                             .arg(low)
                             .arg(high));
}

// Text read as a number or a date by the locale's readers.
long double textToFloat(const QString &text)
{
    return StrToFloat(text);
}

qint64 textToInteger(const QString &text)
{
    qint64 out = 0;
    // The reader that throws is called only for text already known to be bad.
    if (TryStrToInt64(text, out))
        return out;
    return StrToInt64(text); // raises the reader's error
}

TDateTime textToDateTime(const QString &text)
{
    TDateTime out = 0;
    // Surrounding spaces are ignored when reading, but the message quotes the text as it was
    // given.
    if (!TryStrToDateTime(text.trimmed(), out))
        throw EConvertError(QStringLiteral("'%1' no es una fecha y hora válida").arg(text));
    return out;
}

bool textToBool(const QString &text)
{
    // Accepts "true", "1" and "-1" as true, "false" and "0" as false, after trimming. Anything
    // else throws, including a text of spaces only; a truly empty one has already become null in
    // convert().
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1")
        || t.compare(QLatin1String("-1"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0"))
        return false;
    throw EConvertError(QStringLiteral("'%1' no es un valor booleano válido").arg(text));
}

// A value for an integer field of the range; floating kinds round.
qint64 integerValue(const Field &field, const Variant &value, bool fromText, qint64 low, qint64 high)
{
    qint64 n = 0;
    if (fromText) {
        n = textToInteger(value.toString());
    } else if (value.type() == Variant::Type::Int64 || value.type() == Variant::Type::UInt64) {
        // 64-bit values stay integers all the way, because a long double is no wider than a double
        // on some platforms and would lose digits above 2^53.
        n = value.toInt64();
    } else {
        // Only fractional kinds keep their fraction here; other values are read as whole numbers.
        const long double x = value.isNumeric() && !value.isOrdinal() ? value.toExtended() : value.toInt64();
        // The range is tested before rounding, so a huge value such as 1e30 never reaches the
        // integer conversion. The unrounded number has to fit: for a Byte field 254.6 becomes 255,
        // while 255.4 is refused.
        if (x < low || x > high)
            rangeError(field, x, low, high);
        n = value.isOrdinal() ? value.toInt64() : Round(x);
    }
    // Text and 64-bit values skipped the test above, so this one covers them.
    if (n < low || n > high)
        rangeError(field, n, low, high);
    return n;
}

} // namespace

// Returns the value in the form this field type stores, or throws if it cannot be converted.
// setValue, locate and assignDefinedFields all depend on it, so a change here affects typing,
// searching and loading alike.
Variant Field::convert(const Variant &value) const
{
    if (value.isEmptyOrNull())
        return Variant::null();
    const bool fromText = value.isString();
    // Text, memo and Blob fields keep an empty string as a value, distinct from null.
    if (fromText && !isStringType(m_type) && m_type != FieldType::Blob && value.toString().isEmpty())
        return Variant::null(); // an empty text clears a typed field

    // Each case passes the limits of its own type, so the narrowing casts below cannot change the
    // number.
    auto integer = [&](qint64 low, qint64 high) { return integerValue(*this, value, fromText, low, high); };

    switch (m_type) {
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::WideString: {
        QString text = value.toString();
        // The limit counts UTF-16 units and 0 means none. Longer text is cut without an error:
        // size 5 turns "Barcelona" into "Barce".
        if (m_size > 0 && text.size() > m_size)
            text.truncate(m_size);
        return Variant::fromString(text);
    }
    case FieldType::Memo:
    case FieldType::WideMemo:
    case FieldType::Blob:
    // These types have no length limit, and a value that is not text is stored as its text.
    case FieldType::Unknown: return fromText ? value : Variant::fromString(value.toString());
    case FieldType::SmallInt:
        return Variant::fromInt16(qint16(integer(std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max())));
    case FieldType::Integer:
    case FieldType::AutoInc:
        return Variant::fromInt32(qint32(integer(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())));
    case FieldType::LargeInt:
        return Variant::fromInt64(integer(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
    case FieldType::ShortInt: return Variant::fromInt8(qint8(integer(-128, 127)));
    case FieldType::Byte: return Variant::fromUInt8(quint8(integer(0, 255)));
    case FieldType::Word: return Variant::fromUInt16(quint16(integer(0, 65535)));
    case FieldType::LongWord: return Variant::fromUInt32(quint32(integer(0, std::numeric_limits<quint32>::max())));
    case FieldType::Boolean: return Variant::fromBool(fromText ? textToBool(value.toString()) : value.toBool());
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    // All four kinds are stored as doubles; Single is not narrowed to float, nor Currency to a
    // fixed number of decimals.
    case FieldType::BCD: return Variant::fromDouble(fromText ? double(textToFloat(value.toString())) : value.toDouble());
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        TDateTime t = fromText ? textToDateTime(value.toString()) : value.toDateTime();
        // The whole part of a TDateTime is the day and the fraction the time. From 45000.75, a
        // Date field keeps 45000 and a Time field 0.75.
        if (m_type == FieldType::Date)
            t = DateOf(t);
        else if (m_type == FieldType::Time)
            t = TimeOf(t);
        return Variant::fromDate(t);
    }
    }
    return value;
}

// ---------------------------------------------------------------- Param

void Param::typeIfUnknown(FieldType type) noexcept
{
    // The first known type stays. A Param declared as Float and given setAsInteger(3) remains
    // Float while its value is a 32-bit integer.
    if (m_dataType == FieldType::Unknown)
        m_dataType = type;
}

void Param::setAsString(const QString &value)
{
    typeIfUnknown(FieldType::String);
    m_value = Variant::fromString(value);
}

void Param::setAsSmallInt(qint16 value)
{
    typeIfUnknown(FieldType::SmallInt);
    m_value = Variant::fromInt16(value);
}

void Param::setAsInteger(qint32 value)
{
    typeIfUnknown(FieldType::Integer);
    m_value = Variant::fromInt32(value);
}

void Param::setAsLargeInt(qint64 value)
{
    typeIfUnknown(FieldType::LargeInt);
    m_value = Variant::fromInt64(value);
}

void Param::setAsFloat(double value)
{
    typeIfUnknown(FieldType::Float);
    m_value = Variant::fromDouble(value);
}

void Param::setAsCurrency(double value)
{
    typeIfUnknown(FieldType::Currency);
    // Stored as a currency Variant, unlike a Currency field, whose convert() makes a double.
    m_value = Variant::fromCurrency(value);
}

void Param::setAsDate(TDateTime value)
{
    typeIfUnknown(FieldType::Date);
    // The time part is not removed. Date and DateTime parameters hold the same kind of Variant and
    // differ only in the data type.
    m_value = Variant::fromDate(value);
}

void Param::setAsDateTime(TDateTime value)
{
    typeIfUnknown(FieldType::DateTime);
    m_value = Variant::fromDate(value);
}

void Param::setAsBoolean(bool value)
{
    typeIfUnknown(FieldType::Boolean);
    m_value = Variant::fromBool(value);
}

// ---------------------------------------------------------------- Params

Param &Params::at(int index)
{
    // Both versions check the index, so a negative or too large one throws EListError.
    if (index < 0 || index >= m_items.size())
        throw EListError::indexOutOfBounds(index);
    return m_items[index];
}

const Param &Params::at(int index) const
{
    if (index < 0 || index >= m_items.size())
        throw EListError::indexOutOfBounds(index);
    return m_items[index];
}

Param *Params::findParam(const QString &name)
{
    // With repeated names the first one wins. The pointer refers into m_items and does not survive
    // a later add() or assignNames().
    for (Param &p : m_items)
        if (p.name().compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

const Param *Params::findParam(const QString &name) const
{
    // The search changes no parameter, and the result becomes const again on return.
    return const_cast<Params *>(this)->findParam(name);
}

// For callers that need the parameter to exist; findParam returns null instead of throwing.
Param &Params::paramByName(const QString &name)
{
    if (Param *p = findParam(name))
        return *p;
    throw EDatabaseError(QStringLiteral("No se encontró el parámetro '%1'").arg(name));
}

const Param &Params::paramByName(const QString &name) const
{
    return const_cast<Params *>(this)->paramByName(name);
}

Param &Params::add(const Param &param)
{
    m_items.append(param);
    // The reference points to the stored copy, not to the argument, and holds until the list
    // changes again.
    return m_items.last();
}

Param &Params::createParam(FieldType type, const QString &name, ParamType paramType)
{
    return add(Param(name, type, paramType));
}

void Params::assignNames(const QStringList &names)
{
    // The new list is built aside because findParam still has to search the old one.
    QVector<Param> next;
    next.reserve(names.size());
    for (const QString &name : names) {
        const Param *old = findParam(name);
        // A parameter already known keeps its type and value. From A=1, B=2, the names "b", "C"
        // give b=2 and a fresh C, and A is dropped. A name listed twice gets two separate copies.
        Param param = old ? *old : Param(name);
        // The search ignores case, so the spelling is taken from the new list.
        param.setName(name);
        next.append(param);
    }
    m_items = std::move(next);
}

} // namespace rtl
