#include "platform/core/variant.h"

#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/isodate.h"

#include <QObject>
#include <QPointer>

#include <cmath>
#include <cstring>
#include <limits>

namespace rtl {

struct Variant::ObjectRef
{
    QPointer<QObject> object;
};

namespace {

using Type = Variant::Type;

bool isSignedKind(Type t) noexcept
{
    return t == Type::Int8 || t == Type::Int16 || t == Type::Int32 || t == Type::Int64;
}

bool isUnsignedKind(Type t) noexcept
{
    return t == Type::UInt8 || t == Type::UInt16 || t == Type::UInt32 || t == Type::UInt64;
}

bool isStringKind(Type t) noexcept
{
    return t == Type::OleStr || t == Type::String || t == Type::UString;
}

// Grouping in whole groups of three before the decimal separator, as the
// locale writes it ("1.234.567,5" with a comma decimal separator), is
// accepted; the text without grouping goes to the number reader.
bool readLocaleNumber(const QString &text, long double &out)
{
    const FormatSettings &fs = formatSettings();
    if (TryStrToFloat(text, out, fs))
        return true;
    const QChar group = fs.thousandSeparator;
    if (group == fs.decimalSeparator || !text.contains(group))
        return false;
    const QString trimmed = text.trimmed();
    qsizetype start = 0;
    if (!trimmed.isEmpty() && (trimmed.at(0) == u'+' || trimmed.at(0) == u'-'))
        start = 1;
    qsizetype intEnd = trimmed.indexOf(fs.decimalSeparator, start);
    if (intEnd < 0) {
        intEnd = start;
        while (intEnd < trimmed.size() && (trimmed.at(intEnd).isDigit() || trimmed.at(intEnd) == group))
            ++intEnd;
    }
    const QStringView whole = QStringView(trimmed).mid(start, intEnd - start);
    const auto groups = whole.split(group);
    if (groups.size() < 2 || groups.front().isEmpty() || groups.front().size() > 3)
        return false;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups.at(i).size() != 3)
            return false;
    QString plain = trimmed.left(start);
    for (const QStringView g : groups)
        plain += g;
    plain += QStringView(trimmed).mid(intEnd);
    return TryStrToFloat(plain, out, fs);
}

QString currencyText(qint64 raw)
{
    const bool negative = raw < 0;
    const quint64 magnitude = negative ? 0ULL - static_cast<quint64>(raw) : static_cast<quint64>(raw);
    QString s = QString::number(magnitude / 10000);
    quint64 frac = magnitude % 10000;
    if (frac != 0) {
        int digits = 4;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        s += formatSettings().decimalSeparator;
        s += QStringLiteral("%1").arg(frac, digits, 10, QLatin1Char('0'));
    }
    return negative ? u'-' + s : s;
}

// Date text as the automation layer writes it: the date alone at midnight,
// the time alone on day 0, else short date and long time.
QString dateText(TDateTime value)
{
    const FormatSettings &fs = formatSettings();
    const TDateTime date = DateOf(value);
    const TDateTime time = TimeOf(value);
    if (time == 0)
        return FormatDateTime(fs.shortDateFormat, value, fs);
    if (date == 0)
        return FormatDateTime(fs.longTimeFormat, value, fs);
    return FormatDateTime(fs.shortDateFormat, value, fs) + u' ' + FormatDateTime(fs.longTimeFormat, value, fs);
}

int sign(long double a, long double b) noexcept
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

// ---- construction ----------------------------------------------------------

Variant Variant::null()
{
    Variant v;
    v.m_type = Type::Null;
    return v;
}

#define RTL_VARIANT_MAKE(name, ctype, kind, stored)                                                                     \
    Variant Variant::name(ctype value)                                                                                  \
    {                                                                                                                   \
        Variant v;                                                                                                      \
        v.m_type = Type::kind;                                                                                          \
        v.m_value = static_cast<stored>(value);                                                                         \
        return v;                                                                                                       \
    }

RTL_VARIANT_MAKE(fromInt8, qint8, Int8, qint64)
RTL_VARIANT_MAKE(fromInt16, qint16, Int16, qint64)
RTL_VARIANT_MAKE(fromInt32, qint32, Int32, qint64)
RTL_VARIANT_MAKE(fromInt64, qint64, Int64, qint64)
RTL_VARIANT_MAKE(fromUInt8, quint8, UInt8, quint64)
RTL_VARIANT_MAKE(fromUInt16, quint16, UInt16, quint64)
RTL_VARIANT_MAKE(fromUInt32, quint32, UInt32, quint64)
RTL_VARIANT_MAKE(fromUInt64, quint64, UInt64, quint64)
RTL_VARIANT_MAKE(fromSingle, float, Single, double)
RTL_VARIANT_MAKE(fromDouble, double, Double, double)
RTL_VARIANT_MAKE(fromDate, TDateTime, Date, double)
RTL_VARIANT_MAKE(fromBool, bool, Boolean, bool)
RTL_VARIANT_MAKE(fromDecimal, long double, Decimal, long double)
RTL_VARIANT_MAKE(fromCurrencyRaw, qint64, Currency, qint64)

#undef RTL_VARIANT_MAKE

Variant Variant::fromCurrency(double value)
{
    return fromCurrencyRaw(Round(static_cast<long double>(value) * 10000.0L));
}

Variant Variant::fromString(const QString &value, Type kind)
{
    if (!isStringKind(kind))
        throw EVariantInvalidOpError(
            QStringLiteral("Operación de variante no válida: el tipo (%1) no es de texto").arg(typeName(kind)));
    Variant v;
    v.m_type = kind;
    v.m_value = value;
    return v;
}

Variant Variant::fromArray(VariantArray items)
{
    Variant v;
    v.m_type = Type::Array;
    v.m_value = std::make_shared<VariantArray>(std::move(items));
    return v;
}

Variant Variant::fromObject(QObject *value)
{
    Variant v;
    v.m_type = Type::Object;
    auto ref = std::make_shared<ObjectRef>();
    ref->object = value;
    v.m_value = std::move(ref);
    return v;
}

Variant Variant::fromInterface(InterfaceRef value)
{
    Variant v;
    v.m_type = Type::Interface;
    v.m_value = std::move(value);
    return v;
}

Variant VarArrayOf(std::initializer_list<Variant> items)
{
    return Variant::fromArray(VariantArray(items));
}

Variant VarArrayEmpty()
{
    return Variant::fromArray(VariantArray());
}

// ---- kinds -----------------------------------------------------------------

bool Variant::isString() const noexcept
{
    return isStringKind(m_type);
}

bool Variant::isNumeric() const noexcept
{
    return isSignedKind(m_type) || isUnsignedKind(m_type) || m_type == Type::Single || m_type == Type::Double
        || m_type == Type::Currency || m_type == Type::Decimal;
}

bool Variant::isOrdinal() const noexcept
{
    return isSignedKind(m_type) || isUnsignedKind(m_type) || m_type == Type::Boolean;
}

QString Variant::typeName(Type type)
{
    switch (type) {
    case Type::Empty: return QStringLiteral("Empty");
    case Type::Null: return QStringLiteral("Null");
    case Type::Int8: return QStringLiteral("ShortInt");
    case Type::Int16: return QStringLiteral("Smallint");
    case Type::Int32: return QStringLiteral("Integer");
    case Type::Int64: return QStringLiteral("Int64");
    case Type::UInt8: return QStringLiteral("Byte");
    case Type::UInt16: return QStringLiteral("Word");
    case Type::UInt32: return QStringLiteral("LongWord");
    case Type::UInt64: return QStringLiteral("UInt64");
    case Type::Single: return QStringLiteral("Single");
    case Type::Double: return QStringLiteral("Double");
    case Type::Currency: return QStringLiteral("Currency");
    case Type::Date: return QStringLiteral("Date");
    case Type::Boolean: return QStringLiteral("Boolean");
    case Type::Decimal: return QStringLiteral("Decimal");
    case Type::OleStr: return QStringLiteral("OleStr");
    case Type::String: return QStringLiteral("String");
    case Type::UString: return QStringLiteral("UnicodeString");
    case Type::Array: return QStringLiteral("Array Variant");
    case Type::Object: return QStringLiteral("Object");
    case Type::Interface: return QStringLiteral("Unknown");
    }
    return QStringLiteral("Unknown");
}

void Variant::castError(Type to) const
{
    throw EVariantTypeCastError(QStringLiteral("No se puede convertir un variante de tipo (%1) al tipo (%2)")
                                    .arg(typeName(m_type), typeName(to)));
}

// ---- conversions -----------------------------------------------------------

long double Variant::toExtended() const
{
    switch (m_type) {
    case Type::Empty: return 0;
    case Type::Int8: case Type::Int16: case Type::Int32: case Type::Int64:
        return static_cast<long double>(std::get<qint64>(m_value));
    case Type::UInt8: case Type::UInt16: case Type::UInt32: case Type::UInt64:
        return static_cast<long double>(std::get<quint64>(m_value));
    case Type::Single: case Type::Double: case Type::Date:
        return std::get<double>(m_value);
    case Type::Decimal: return std::get<long double>(m_value);
    case Type::Currency: return static_cast<long double>(std::get<qint64>(m_value)) / 10000.0L;
    case Type::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Type::OleStr: case Type::String: case Type::UString: {
        long double v;
        if (readLocaleNumber(std::get<QString>(m_value), v))
            return v;
        break;
    }
    default: break;
    }
    castError(Type::Double);
}

double Variant::toDouble() const
{
    switch (m_type) {
    case Type::Single: case Type::Double: case Type::Date: return std::get<double>(m_value);
    case Type::Currency: return static_cast<double>(std::get<qint64>(m_value)) / 10000.0;
    default: return static_cast<double>(toExtended());
    }
}

void Variant::overflowError(Type to) const
{
    throw EVariantTypeCastError(QStringLiteral("Desbordamiento al convertir un variante de tipo (%1) al tipo (%2)")
                                    .arg(typeName(m_type), typeName(to)));
}

// Floating kinds round halves to even, as the platform's Round does.
qint64 Variant::toInteger(Type target) const
{
    constexpr long double below = -9223372036854775809.0L;
    constexpr long double above = 9223372036854775808.0L;
    switch (m_type) {
    case Type::Empty: return 0;
    case Type::Int8: case Type::Int16: case Type::Int32: case Type::Int64: return std::get<qint64>(m_value);
    case Type::UInt8: case Type::UInt16: case Type::UInt32: case Type::UInt64: {
        const quint64 v = std::get<quint64>(m_value);
        if (v > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            overflowError(target);
        return static_cast<qint64>(v);
    }
    case Type::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Type::Currency: {
        const qint64 raw = std::get<qint64>(m_value);
        qint64 q = raw / 10000;
        const qint64 r = raw % 10000;
        if (r > 5000 || (r == 5000 && (q & 1)))
            ++q;
        else if (r < -5000 || (r == -5000 && (q & 1)))
            --q;
        return q;
    }
    case Type::OleStr: case Type::String: case Type::UString: {
        const QString &s = std::get<QString>(m_value);
        qint64 v;
        if (TryStrToInt64(s, v))
            return v;
        long double x;
        if (readLocaleNumber(s, x) && x > below && x < above)
            return Round(x);
        castError(target);
    }
    case Type::Single: case Type::Double: case Type::Date: case Type::Decimal: {
        const long double x = toExtended();
        if (!(x > below && x < above))
            overflowError(target);
        return Round(x);
    }
    default: castError(target);
    }
}

qint64 Variant::toInt64() const
{
    return toInteger(Type::Int64);
}

qint32 Variant::toInt32() const
{
    const qint64 v = toInteger(Type::Int32);
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
        if (isString())
            castError(Type::Int32);
        overflowError(Type::Int32);
    }
    return static_cast<qint32>(v);
}

qint64 Variant::currencyRaw() const
{
    if (m_type == Type::Currency)
        return std::get<qint64>(m_value);
    if (isSignedKind(m_type) || isUnsignedKind(m_type) || m_type == Type::Boolean) {
        const qint64 v = toInt64();
        if (v > std::numeric_limits<qint64>::max() / 10000 || v < std::numeric_limits<qint64>::min() / 10000)
            throw EVariantTypeCastError(
                QStringLiteral("Desbordamiento al convertir un variante de tipo (%1) al tipo (Currency)").arg(typeName()));
        return v * 10000;
    }
    long double x;
    try {
        x = toExtended();
    } catch (const EVariantTypeCastError &) {
        castError(Type::Currency);
    }
    x *= 10000.0L;
    if (!(x > -9223372036854775809.0L && x < 9223372036854775808.0L))
        throw EVariantTypeCastError(
            QStringLiteral("Desbordamiento al convertir un variante de tipo (%1) al tipo (Currency)").arg(typeName()));
    return Round(x);
}

TDateTime Variant::toDateTime() const
{
    switch (m_type) {
    case Type::Empty: return 0;
    case Type::Date: return std::get<double>(m_value);
    case Type::OleStr: case Type::String: case Type::UString: {
        const QString &s = std::get<QString>(m_value);
        TDateTime out;
        if (TryStrToDateTime(s, out) || readIsoDateTime(s, out))
            return out;
        break;
    }
    case Type::Null: case Type::Array: case Type::Object: case Type::Interface: break;
    default: return toDouble();
    }
    castError(Type::Date);
}

bool Variant::toBool() const
{
    switch (m_type) {
    case Type::Empty: return false;
    case Type::Boolean: return std::get<bool>(m_value);
    case Type::Int8: case Type::Int16: case Type::Int32: case Type::Int64: return std::get<qint64>(m_value) != 0;
    case Type::UInt8: case Type::UInt16: case Type::UInt32: case Type::UInt64: return std::get<quint64>(m_value) != 0;
    case Type::Currency: return std::get<qint64>(m_value) != 0;
    case Type::Single: case Type::Double: case Type::Date: case Type::Decimal: return toExtended() != 0;
    case Type::OleStr: case Type::String: case Type::UString: {
        const QString s = std::get<QString>(m_value).trimmed();
        if (s.compare(u"true", Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(u"false", Qt::CaseInsensitive) == 0)
            return false;
        long double v;
        if (readLocaleNumber(s, v))
            return v != 0;
        break;
    }
    default: break;
    }
    castError(Type::Boolean);
}

QString Variant::toString() const
{
    switch (m_type) {
    case Type::Empty: return QString();
    case Type::Int8: case Type::Int16: case Type::Int32: case Type::Int64:
        return QString::number(std::get<qint64>(m_value));
    case Type::UInt8: case Type::UInt16: case Type::UInt32: case Type::UInt64:
        return QString::number(std::get<quint64>(m_value));
    case Type::Single: case Type::Double: return FloatToStr(std::get<double>(m_value));
    case Type::Decimal: return FloatToStr(std::get<long double>(m_value));
    case Type::Currency: return currencyText(std::get<qint64>(m_value));
    case Type::Date: return dateText(std::get<double>(m_value));
    case Type::Boolean: return std::get<bool>(m_value) ? QStringLiteral("True") : QStringLiteral("False");
    case Type::OleStr: case Type::String: case Type::UString: return std::get<QString>(m_value);
    default: break;
    }
    castError(Type::UString);
}

QString Variant::toStringOrEmpty() const
{
    return m_type == Type::Null ? QString() : toString();
}

// ---- arrays ----------------------------------------------------------------

qsizetype Variant::arraySize() const noexcept
{
    return m_type == Type::Array ? std::get<std::shared_ptr<VariantArray>>(m_value)->size() : 0;
}

const VariantArray &Variant::array() const
{
    if (m_type != Type::Array)
        throw EVariantInvalidOpError(
            QStringLiteral("Operación de variante no válida: un variante de tipo (%1) no es una matriz").arg(typeName()));
    return *std::get<std::shared_ptr<VariantArray>>(m_value);
}

VariantArray &Variant::array()
{
    static_cast<const Variant *>(this)->array(); // raises when not an array
    detachArray();
    return *std::get<std::shared_ptr<VariantArray>>(m_value);
}

const Variant &Variant::at(qsizetype index) const
{
    const VariantArray &items = array();
    if (index < 0 || index >= items.size())
        throw EVariantInvalidOpError(
            QStringLiteral("Índice de matriz fuera de los límites: %1 (elementos: %2)").arg(index).arg(items.size()));
    return items.at(index);
}

Variant &Variant::at(qsizetype index)
{
    static_cast<const Variant *>(this)->at(index); // raises when out of range
    return array()[index];
}

// Copies share their elements until one of them is changed.
void Variant::detachArray()
{
    auto &items = std::get<std::shared_ptr<VariantArray>>(m_value);
    if (items.use_count() > 1)
        items = std::make_shared<VariantArray>(*items);
}

QObject *Variant::toObject() const
{
    if (m_type == Type::Object)
        return std::get<std::shared_ptr<ObjectRef>>(m_value)->object.data();
    if (isEmptyOrNull())
        return nullptr;
    castError(Type::Object);
}

InterfaceRef Variant::toInterface() const
{
    if (m_type == Type::Interface)
        return std::get<InterfaceRef>(m_value);
    if (isEmptyOrNull())
        return nullptr;
    castError(Type::Interface);
}

// ---- comparison ------------------------------------------------------------

int Variant::compare(const Variant &other) const
{
    const Type a = m_type;
    const Type b = other.m_type;
    auto invalid = [&]() -> int {
        throw EVariantInvalidOpError(QStringLiteral("Operación de variante no válida: no se puede comparar (%1) con (%2)")
                                         .arg(typeName(), other.typeName()));
    };
    // Null sorts before everything else and equals only Null.
    if (a == Type::Null || b == Type::Null)
        return a == b ? 0 : (a == Type::Null ? -1 : 1);
    if (a == Type::Array || b == Type::Array || a == Type::Object || b == Type::Object || a == Type::Interface
        || b == Type::Interface)
        return invalid();
    if (a == Type::Empty && b == Type::Empty)
        return 0;
    const bool sa = isStringKind(a);
    const bool sb = isStringKind(b);
    if ((sa || a == Type::Empty) && (sb || b == Type::Empty)) {
        const int c = toString().compare(other.toString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a == Type::Date || b == Type::Date)
        return sign(toDateTime(), other.toDateTime());
    if ((a == Type::Boolean && sb) || (sa && b == Type::Boolean)) {
        // A text against a Boolean reads as a Boolean ("True", "-1").
        const int x = toBool() ? -1 : 0;
        const int y = other.toBool() ? -1 : 0;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if ((isSignedKind(a) || a == Type::Boolean || a == Type::Empty)
        && (isSignedKind(b) || b == Type::Boolean || b == Type::Empty)) {
        const qint64 x = toInt64();
        const qint64 y = other.toInt64();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (isUnsignedKind(a) && isUnsignedKind(b)) {
        const quint64 x = std::get<quint64>(m_value);
        const quint64 y = std::get<quint64>(other.m_value);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a == Type::Currency && b == Type::Currency) {
        const qint64 x = std::get<qint64>(m_value);
        const qint64 y = std::get<qint64>(other.m_value);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Numbers, and a string against a number: both as numbers.
    return sign(toExtended(), other.toExtended());
}

bool Variant::equals(const Variant &other) const
{
    const Type a = m_type;
    const Type b = other.m_type;
    if (a == Type::Null || b == Type::Null)
        return a == b;
    if (a == Type::Array || b == Type::Array) {
        if (a != b)
            return false;
        const VariantArray &x = array();
        const VariantArray &y = other.array();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!x.at(i).equals(y.at(i)))
                return false;
        return true;
    }
    if (a == Type::Object || b == Type::Object)
        return a == b && toObject() == other.toObject();
    if (a == Type::Interface || b == Type::Interface)
        return a == b && toInterface() == other.toInterface();
    return compare(other) == 0;
}

bool Variant::identical(const Variant &other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Empty: case Type::Null: return true;
    case Type::Single: case Type::Double: case Type::Date: {
        const double x = std::get<double>(m_value);
        const double y = std::get<double>(other.m_value);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Type::Decimal: {
        const long double x = std::get<long double>(m_value);
        const long double y = std::get<long double>(other.m_value);
        return std::memcmp(&x, &y, 10) == 0;
    }
    case Type::Array: {
        const VariantArray &x = array();
        const VariantArray &y = other.array();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!x.at(i).identical(y.at(i)))
                return false;
        return true;
    }
    case Type::Object: return toObject() == other.toObject();
    default: return m_value == other.m_value;
    }
}

} // namespace rtl
