/*
 * Converts packet text to a Variant of the requested FieldType, and writes dates and floats back
 * as packet text. parsePacketValue chooses the reader by type: integers pass a range check, floats
 * and integers try a quick plain form before Qt's general reader, and dates are read from fixed
 * columns. The readers set the Variant only on success, so a false result leaves it as it was.
 */
#include "platform/data/packetvalue_p.h"

#include "platform/data/datapacket.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>

namespace rtl {

namespace {

// A position beyond the text reads as a null character and fails the digit test, so callers need
// not check the length first. ok is only ever cleared, which lets several calls share one flag
// that is tested once at the end.
int digits(QStringView t, qsizetype at, int count, bool &ok)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = at + i < t.size() ? t[at + i] : QChar();
        if (c < u'0' || c > u'9') {
            ok = false;
            return 0;
        }
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

// "hh:nn:ss" followed by optional milliseconds, glued ("000") or after ".".
bool parseTime(QStringView t, TDateTime &out)
{
    bool ok = true;
    // The size test must come first, since it guards the two index accesses.
    if (t.size() < 8 || t[2] != u':' || t[5] != u':')
        return false;
    const int h = digits(t, 0, 2, ok), n = digits(t, 3, 2, ok), s = digits(t, 6, 2, ok);
    qsizetype at = 8;
    if (at < t.size() && (t[at] == u'.' || t[at] == u','))
        ++at;
    int ms = 0;
    const qsizetype rest = t.size() - at;
    if (rest > 0) {
        if (rest > 3)
            return false;
        ms = digits(t, at, int(rest), ok);
        // Fewer than three digits are read as a fraction of a second: ".5" becomes 500 and ".05"
        // becomes 50, while "007" stays 7.
        for (qsizetype i = rest; i < 3; ++i)
            ms *= 10;
    }
    return ok && TryEncodeTime(h, n, s, ms, out);
}

// Sign and up to 18 decimal digits, the common shape, read without Qt's
// general number reader; false for anything else.
bool plainInteger(QStringView t, qint64 &out) noexcept
{
    qsizetype i = 0;
    const bool negative = !t.isEmpty() && t[0] == u'-';
    if (!t.isEmpty() && (t[0] == u'-' || t[0] == u'+'))
        ++i;
    const qsizetype count = t.size() - i;
    // Eighteen digits always fit in qint64, so neither the loop nor the negation can overflow.
    // Longer numbers are left to the caller's general reader.
    if (count < 1 || count > 18)
        return false;
    qint64 n = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + (c - u'0');
    }
    out = negative ? -n : n;
    return true;
}

bool parseInteger(QStringView t, qint64 low, qint64 high, qint64 &out)
{
    t = t.trimmed();
    qint64 n = 0;
    // The fallback is needed for 19-digit values such as 9223372036854775807, and it detects
    // overflow itself.
    if (!plainInteger(t, n)) {
        bool ok = false;
        n = t.toLongLong(&ok);
        if (!ok)
            return false;
    }
    // Refuses what the target type cannot hold: 300 for a Byte field fails instead of wrapping to
    // 44.
    if (n < low || n > high)
        return false;
    out = n;
    return true;
}

// Plain ASCII number text ("," taken as "."), read exactly; false for
// anything else.
bool plainFloat(QStringView t, double &out) noexcept
{
    if (t.isEmpty() || t.size() > 64)
        return false;
    // std::from_chars takes no leading "+", so one is dropped here. In "+-5" it is kept, which
    // makes the read fail rather than give -5.
    qsizetype i = t[0] == u'+' && t.size() > 1 && t[1] != u'-' && t[1] != u'+' ? 1 : 0;
    char buf[64];
    int n = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode() == u',' ? u'.' : t[i].unicode();
        // Also keeps out "inf" and "nan", which std::from_chars would accept, and ensures the cast
        // to char loses nothing.
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'e' || c == u'E' || c == u'+'))
            return false;
        buf[n++] = char(c);
    }
    const auto r = std::from_chars(buf, buf + n, out, std::chars_format::general);
    // All the text must be used. "1,234.5" becomes "1.234.5", the read stops at the second point,
    // and the result is false.
    return r.ec == std::errc() && r.ptr == buf + n;
}

// Both limits of Int must fit in qint64, as they do for quint32; with quint64 the upper limit
// would turn into -1 and refuse every value.
template <typename Int>
bool readInteger(QStringView text, Variant (*make)(Int), Variant &out)
{
    qint64 n = 0;
    if (!parseInteger(text, qint64(std::numeric_limits<Int>::min()), qint64(std::numeric_limits<Int>::max()), n))
        return false;
    out = make(Int(n));
    return true;
}

// The text is not trimmed, unlike that of numbers, so " 1" is refused, as is any number other than
// 0 and 1.
bool readBoolean(QStringView text, Variant &out)
{
    if (data::detail::isPacketTrue(text))
        out = Variant::fromBool(true);
    else if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        out = Variant::fromBool(false);
    else
        return false;
    return true;
}

bool readFloat(QStringView text, Variant &out)
{
    double d = 0;
    if (!parsePacketFloat(text, d))
        return false;
    out = Variant::fromDouble(d);
    return true;
}

bool readDateTime(FieldType type, QStringView text, Variant &out)
{
    TDateTime d = 0;
    // Only a Time field takes a bare time; the others need the date first, with the time optional
    // even for Date.
    if (type == FieldType::Time ? !parseTime(text, d) : !parsePacketDateTime(text, d))
        return false;
    out = Variant::fromDate(type == FieldType::Date ? DateOf(d) : d);
    return true;
}

} // namespace

namespace data::detail {

// Must hold only for types that reach the default branch of parsePacketValue, because the
// QString&& overload stores their text without going through the switch.
bool readsAsText(FieldType type) noexcept
{
    return isStringType(type) || type == FieldType::Unknown;
}

bool isPacketTrue(QStringView text) noexcept
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

bool parsePacketValue(FieldType type, QStringView text, Variant &out)
{
    switch (type) {
    case FieldType::SmallInt: return readInteger<qint16>(text, Variant::fromInt16, out);
    case FieldType::Integer:
    case FieldType::AutoInc: return readInteger<qint32>(text, Variant::fromInt32, out);
    case FieldType::LargeInt: return readInteger<qint64>(text, Variant::fromInt64, out);
    case FieldType::ShortInt: return readInteger<qint8>(text, Variant::fromInt8, out);
    case FieldType::Byte: return readInteger<quint8>(text, Variant::fromUInt8, out);
    case FieldType::Word: return readInteger<quint16>(text, Variant::fromUInt16, out);
    case FieldType::LongWord: return readInteger<quint32>(text, Variant::fromUInt32, out);
    case FieldType::Boolean: return readBoolean(text, out);
    case FieldType::Float:
    case FieldType::Single:
    case FieldType::Currency:
    case FieldType::BCD: return readFloat(text, out);
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::TimeStamp:
    case FieldType::Time: return readDateTime(type, text, out);
    // The content is Base64, and each decoded byte becomes one character, so 0xFF is stored as
    // U+00FF. Qt skips invalid characters here, so this case never fails.
    case FieldType::Blob: out = Variant::fromString(QString::fromLatin1(QByteArray::fromBase64(text.toLatin1()))); return true;
    default: // the text types
        out = Variant::fromString(text.toString());
        return true;
    }
}

// Moves a text value into the Variant instead of copying it; for other types the string is only
// viewed.
bool parsePacketValue(FieldType type, QString &&text, Variant &out)
{
    if (!readsAsText(type))
        return parsePacketValue(type, QStringView(text), out);
    out = Variant::fromString(std::move(text));
    return true;
}

} // namespace data::detail

// ---------------------------------------------------------------- text forms

QString packetDateText(TDateTime value)
{
    // Zero padding keeps the columns fixed for parsePacketDateTime: 5 March 2024 gives "20240305".
    quint16 y, m, d;
    DecodeDate(value, y, m, d);
    return QStringLiteral("%1%2%3")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'));
}

QString packetDateTimeText(TDateTime value)
{
    quint16 h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    QString text = packetDateText(value);
    // Midnight is written as the date alone, which parsePacketDateTime accepts as a complete
    // value.
    if (h == 0 && n == 0 && s == 0 && ms == 0)
        return text;
    // The milliseconds follow the seconds with no separator, as parseTime expects: 14:07:09 and 40
    // ms give "T14:07:09040".
    text += QStringLiteral("T%1:%2:%3%4")
                .arg(h, 2, 10, QLatin1Char('0'))
                .arg(n, 2, 10, QLatin1Char('0'))
                .arg(s, 2, 10, QLatin1Char('0'))
                .arg(ms, 3, 10, QLatin1Char('0'));
    return text;
}

bool parsePacketDateTime(QStringView text, TDateTime &out) noexcept
{
    const QStringView t = text.trimmed();
    bool ok = true;
    if (t.size() < 8)
        return false;
    const int y = digits(t, 0, 4, ok), m = digits(t, 4, 2, ok), d = digits(t, 6, 2, ok);
    TDateTime date = 0;
    if (!ok || !TryEncodeDate(y, m, d, date))
        return false;
    if (t.size() == 8) {
        out = date;
        return true;
    }
    // With the separator present a full time must follow, so "20240305T" fails in parseTime.
    if (t[8] != u'T' && t[8] != u't' && t[8] != u' ')
        return false;
    TDateTime time = 0;
    if (!parseTime(t.mid(9), time))
        return false;
    out = ComposeDateTime(date, time);
    return true;
}

// Writes the fewest digits that read back as the same double, so 0.1 gives "0.1". Large values may
// use an exponent, as in "1e+20", which plainFloat accepts.
QString packetFloatText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// out may be changed even when the result is false, so callers should pass a local variable, as
// readFloat does.
bool parsePacketFloat(QStringView text, double &out) noexcept
{
    const QStringView t = text.trimmed();
    if (t.isEmpty())
        return false;
    if (plainFloat(t, out))
        return std::isfinite(out);
    bool ok = false;
    // The copy is made only when there is a comma to replace.
    if (t.contains(u',')) {
        QString copy = t.toString();
        copy.replace(u',', u'.');
        out = copy.toDouble(&ok);
    } else {
        out = t.toDouble(&ok);
    }
    // Qt's reader accepts "inf" and "nan", which are refused here.
    return ok && std::isfinite(out);
}

} // namespace rtl
