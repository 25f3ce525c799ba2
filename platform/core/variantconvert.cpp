#include "platform/core/variant.h"

#include "platform/core/error.h"
#include "platform/core/format.h"
#include "platform/core/isodate.h"
#include "platform/core/variant_p.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace rtl {

namespace {

using Type = Variant::Type;
using core::detail::isSignedKind;
using core::detail::isStringKind;
using core::detail::isUnsignedKind;

// Works in integers throughout, so no digit is lost to floating point. With "." as separator,
// 10500 splits into 1 and 500; the loop cuts 500 to 5 and digits to 2, so the padding writes "05"
// and the result is "1.05".
QString currencyText(qint64 raw)
{
    const bool negative = raw < 0;
    // Subtracting in unsigned arithmetic gives the right magnitude even for the lowest qint64,
    // whose plain negation would overflow.
    const quint64 magnitude = negative ? 0ULL - static_cast<quint64>(raw) : static_cast<quint64>(raw);
    QString s = QString::number(magnitude / 10000);
    quint64 frac = magnitude % 10000;
    if (frac != 0) {
        int digits = 4;
        // Ends because frac is not zero here; with 0 it would never stop.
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
    // A value of exactly 0 meets both tests; this one comes first, so it is written as a date.
    if (time == 0)
        return FormatDateTime(fs.shortDateFormat, value, fs);
    if (date == 0)
        return FormatDateTime(fs.longTimeFormat, value, fs);
    return FormatDateTime(fs.shortDateFormat, value, fs) + u' ' + FormatDateTime(fs.longTimeFormat, value, fs);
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
    // If both separators are the same character, grouping cannot be told from a decimal part, so
    // the text is refused.
    if (group == fs.decimalSeparator || !text.contains(group))
        return false;
    const QString trimmed = text.trimmed();
    qsizetype start = 0;
    if (!trimmed.isEmpty() && (trimmed.at(0) == u'+' || trimmed.at(0) == u'-'))
        start = 1;
    qsizetype intEnd = trimmed.indexOf(fs.decimalSeparator, start);
    // Without a decimal separator the whole part ends at the first character that is neither a
    // digit nor a group separator, so a suffix such as an exponent stays out of the group check.
    if (intEnd < 0) {
        intEnd = start;
        while (intEnd < trimmed.size() && (trimmed.at(intEnd).isDigit() || trimmed.at(intEnd) == group))
            ++intEnd;
    }
    const QStringView whole = QStringView(trimmed).mid(start, intEnd - start);
    const auto groups = whole.split(group);
    // With "." for grouping, ".234" and "1234.567" fail here and "12.34" fails in the loop below:
    // a misplaced separator is refused, not dropped.
    if (groups.size() < 2 || groups.front().isEmpty() || groups.front().size() > 3)
        return false;
    for (qsizetype i = 1; i < groups.size(); ++i)
        if (groups.at(i).size() != 3)
            return false;
    // The sign and the tail are kept: "-1.234,5" is joined from "-", "1", "234" and ",5" into
    // "-1234,5".
    QString plain = trimmed.left(start);
    for (const QStringView g : groups)
        plain += g;
    plain += QStringView(trimmed).mid(intEnd);
    return TryStrToFloat(plain, out, fs);
}

} // namespace

// ---- conversions -----------------------------------------------------------

long double Variant::toExtended() const
{
    switch (m_type) {
    case Type::Empty: return 0;
    case Type::Int8:
    case Type::Int16:
    case Type::Int32:
    case Type::Int64: return static_cast<long double>(std::get<qint64>(m_value));
    case Type::UInt8:
    case Type::UInt16:
    case Type::UInt32:
    case Type::UInt64: return static_cast<long double>(std::get<quint64>(m_value));
    case Type::Single:
    case Type::Double:
    case Type::Date: return std::get<double>(m_value);
    case Type::Decimal: return std::get<long double>(m_value);
    case Type::Currency: return static_cast<long double>(std::get<qint64>(m_value)) / 10000.0L;
    // True is -1 here and in toInteger, so currencyRaw gives -10000 for it.
    case Type::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Type::OleStr:
    case Type::String:
    case Type::UString: {
        long double v;
        if (readLocaleNumber(std::get<QString>(m_value), v))
            return v;
        break;
    }
    default: break;
    }
    // The error names Double whichever method asked; callers that need another name in the message
    // must deal with it themselves, as currencyRaw does.
    castError(Type::Double);
}

double Variant::toDouble() const
{
    switch (m_type) {
    case Type::Single:
    case Type::Double:
    case Type::Date: return std::get<double>(m_value);
    // Dividing in double rounds only once while the raw count fits in 53 bits; going through
    // toExtended could round a second time on narrowing.
    case Type::Currency: return static_cast<double>(std::get<qint64>(m_value)) / 10000.0;
    default: return static_cast<double>(toExtended());
    }
}

// For a value that is a number but lies outside the target's range; text out of range is reported
// through castError instead.
void Variant::overflowError(Type to) const
{
    throw EVariantTypeCastError(
        QStringLiteral("Desbordamiento al convertir un variante de tipo (%1) al tipo (%2)").arg(typeName(m_type), typeName(to)));
}

// Floating kinds round halves to even, as the platform's Round does.
qint64 Variant::toInteger(Type target) const
{
    // Both bounds are exclusive and lie just outside the qint64 range. The target parameter only
    // names the type in errors: the result is not narrowed here, so toInt32 has to check its own
    // range.
    constexpr long double below = -9223372036854775809.0L;
    constexpr long double above = 9223372036854775808.0L;
    switch (m_type) {
    case Type::Empty: return 0;
    case Type::Int8:
    case Type::Int16:
    case Type::Int32:
    case Type::Int64: return std::get<qint64>(m_value);
    case Type::UInt8:
    case Type::UInt16:
    case Type::UInt32:
    case Type::UInt64: {
        const quint64 v = std::get<quint64>(m_value);
        if (v > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            overflowError(target);
        return static_cast<qint64>(v);
    }
    case Type::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Type::Currency: {
        const qint64 raw = std::get<qint64>(m_value);
        // Division truncates toward zero, so r has the sign of raw and the two branches mirror
        // each other. Halves go to the even neighbour: 25000 (2.5) stays 2, 35000 (3.5) becomes 4
        // and -35000 becomes -4.
        qint64 q = raw / 10000;
        const qint64 r = raw % 10000;
        if (r > 5000 || (r == 5000 && (q & 1)))
            ++q;
        else if (r < -5000 || (r == -5000 && (q & 1)))
            --q;
        return q;
    }
    case Type::OleStr:
    case Type::String:
    case Type::UString: {
        const QString &s = std::get<QString>(m_value);
        qint64 v;
        // Integer text is read directly first, so large values do not depend on the precision of
        // long double. Other text, such as "2,5" with a comma separator, is read as a number and
        // rounded, here to 2.
        if (TryStrToInt64(s, v))
            return v;
        long double x;
        if (readLocaleNumber(s, x) && x > below && x < above)
            return Round(x);
        castError(target);
    }
    case Type::Single:
    case Type::Double:
    case Type::Date:
    case Type::Decimal: {
        const long double x = toExtended();
        // Written as a negated range test so that NaN, which fails every comparison, also raises
        // instead of reaching Round.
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
    // The range is checked after rounding, so 2147483647.4 still fits.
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
        // Tested before multiplying, because signed overflow is undefined. The largest whole
        // amount accepted is 922337203685477.
        if (v > std::numeric_limits<qint64>::max() / 10000 || v < std::numeric_limits<qint64>::min() / 10000)
            throw EVariantTypeCastError(
                QStringLiteral("Desbordamiento al convertir un variante de tipo (%1) al tipo (Currency)").arg(typeName()));
        return v * 10000;
    }
    long double x;
    try {
        x = toExtended();
    } catch (const EVariantTypeCastError &) {
        // Raised again so that the message names Currency and not the Double that toExtended
        // reports.
        castError(Type::Currency);
    }
    x *= 10000.0L;
    if (!(x > -9223372036854775809.0L && x < 9223372036854775808.0L))
        throw EVariantTypeCastError(
            QStringLiteral("Desbordamiento al convertir un variante de tipo (%1) al tipo (Currency)").arg(typeName()));
    return Round(x);
}

// Numeric kinds are taken as a count of days, with the time in the fraction.
TDateTime Variant::toDateTime() const
{
    switch (m_type) {
    case Type::Empty: return 0;
    case Type::Date: return std::get<double>(m_value);
    case Type::OleStr:
    case Type::String:
    case Type::UString: {
        const QString &s = std::get<QString>(m_value);
        TDateTime out;
        // The locale's format has priority; ISO text is tried only when that reading fails.
        if (TryStrToDateTime(s, out) || readIsoDateTime(s, out))
            return out;
        break;
    }
    case Type::Null:
    case Type::Array:
    case Type::Object:
    case Type::Interface: break;
    default: return toDouble();
    }
    castError(Type::Date);
}

// Numbers are compared with zero unrounded, so 0.4 is true although toInteger turns it into 0.
bool Variant::toBool() const
{
    switch (m_type) {
    case Type::Empty: return false;
    case Type::Boolean: return std::get<bool>(m_value);
    case Type::Int8:
    case Type::Int16:
    case Type::Int32:
    case Type::Int64: return std::get<qint64>(m_value) != 0;
    case Type::UInt8:
    case Type::UInt16:
    case Type::UInt32:
    case Type::UInt64: return std::get<quint64>(m_value) != 0;
    case Type::Currency: return std::get<qint64>(m_value) != 0;
    case Type::Single:
    case Type::Double:
    case Type::Date:
    case Type::Decimal: return toExtended() != 0;
    case Type::OleStr:
    case Type::String:
    case Type::UString: {
        const QString s = std::get<QString>(m_value).trimmed();
        // The words are tried before the number reader and are not translated; they match what
        // toString writes for a Boolean, so that text reads back.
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

// Integers are written without grouping or locale, while Currency and Date follow
// formatSettings(). Null raises an error here.
QString Variant::toString() const
{
    switch (m_type) {
    case Type::Empty: return QString();
    case Type::Int8:
    case Type::Int16:
    case Type::Int32:
    case Type::Int64: return QString::number(std::get<qint64>(m_value));
    case Type::UInt8:
    case Type::UInt16:
    case Type::UInt32:
    case Type::UInt64: return QString::number(std::get<quint64>(m_value));
    case Type::Single:
    case Type::Double: return FloatToStr(std::get<double>(m_value));
    case Type::Decimal: return FloatToStr(std::get<long double>(m_value));
    case Type::Currency: return currencyText(std::get<qint64>(m_value));
    case Type::Date: return dateText(std::get<double>(m_value));
    case Type::Boolean: return std::get<bool>(m_value) ? QStringLiteral("True") : QStringLiteral("False");
    case Type::OleStr:
    case Type::String:
    case Type::UString: return std::get<QString>(m_value);
    default: break;
    }
    castError(Type::UString);
}

// Only Null is forgiven; arrays, objects and interfaces still raise through toString.
QString Variant::toStringOrEmpty() const
{
    return m_type == Type::Null ? QString() : toString();
}

} // namespace rtl
