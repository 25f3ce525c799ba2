/*
 * Reads typed text into integers, floating-point numbers and date-times, taking separators, date
 * order and AM/PM words from FormatSettings. Local readers do the work and return false on bad
 * text; the public Try functions pass that on, the StrTo functions turn it into EConvertError and
 * StrToIntDef into the default. Dates and times share a Scanner, a cursor that the part readers
 * advance in turn, so what one leaves over is what the next one sees. The caller's output is
 * written once the text has been accepted, so it must not be read after a false result.
 */
#include "platform/core/format.h"

#include "platform/core/error.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace rtl {

namespace {

// ---- readers ---------------------------------------------------------------

inline bool isBlank(QChar c) noexcept
{
    return c == u' ' || c == u'\t';
}

inline int hexValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Decimal values keep their sign within the range; hexadecimal ones are a
// bit pattern of the target width, as the platform's reader takes them.
bool parseInteger(const QString &text, int bits, qint64 &out) noexcept
{
    // Blanks are skipped in front only. A trailing blank reaches the digit loops and fails, so "
    // 12" reads as 12 and "12 " is refused.
    const QChar *p = text.constData();
    const QChar *end = p + text.size();
    while (p < end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == u'+' || *p == u'-')) {
        negative = *p == u'-';
        ++p;
    }
    bool hex = false;
    // The sign comes before the prefix, and $, 0x or a bare x marks hexadecimal, so "-$10" gives
    // -16.
    if (p < end && *p == u'$') {
        hex = true;
        ++p;
    } else if (p + 1 < end && *p == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        hex = true;
        p += 2;
    } else if (p < end && (*p == u'x' || *p == u'X')) {
        hex = true;
        ++p;
    }
    if (p == end)
        return false;
    quint64 magnitude = 0;
    if (hex) {
        const quint64 limit = bits == 64 ? ~0ULL : 0xFFFFFFFFULL;
        for (; p < end; ++p) {
            const int v = hexValue(p->unicode());
            if (v < 0)
                return false;
            // The top four bits must still be clear before the shift, or digits would be lost. For
            // 32 bits the bound is 0x0FFFFFFF, so eight significant digits fit and a ninth fails,
            // while leading zeros cost nothing.
            if (magnitude > (limit >> 4))
                return false;
            magnitude = (magnitude << 4) | static_cast<quint64>(v);
        }
        // At 32 bits the pattern is sign-extended through qint32, so "$FFFFFFFF" gives -1 and not
        // 4294967295.
        qint64 v = bits == 64 ? static_cast<qint64>(magnitude)
                              : static_cast<qint64>(static_cast<qint32>(static_cast<quint32>(magnitude)));
        out = negative ? static_cast<qint64>(0ULL - static_cast<quint64>(v)) : v;
        // Negation can leave the 32-bit range: "-$80000000" turns -2147483648 into 2147483648, and
        // this cut brings it back to -2147483648.
        if (bits == 32)
            out = static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(out)));
        return true;
    }
    // The negative range reaches one further than the positive one: 2147483648 is accepted after a
    // minus sign and refused without it.
    const quint64 limit =
        bits == 64 ? (negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL) : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c < u'0' || c > u'9')
            return false;
        const quint64 digit = c - u'0';
        // Tested before multiplying, so magnitude cannot wrap. With the limit 2147483647 and
        // 214748364 read so far, a 7 makes the bound 214748364 and passes; an 8 makes it 214748363
        // and fails.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // Negating as unsigned avoids the signed overflow that the lowest 64-bit value would cause.
    out = negative ? static_cast<qint64>(0ULL - magnitude) : static_cast<qint64>(magnitude);
    return true;
}

locale_t cLocale() noexcept
{
    // Built on first use and then kept. strtold_l() takes its decimal point from this locale, so
    // the locale of the process cannot change a result.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Number text: blanks, sign, digits with one decimal separator, exponent,
// blanks. The digits are handed to the C reader in its own locale.
bool parseFloat(const QString &text, QChar decimalSeparator, long double &out) noexcept
{
    const QChar *p = text.constData();
    const QChar *end = p + text.size();
    while (p < end && isBlank(*p))
        ++p;
    while (end > p && isBlank(end[-1]))
        --end;
    const qsizetype length = end - p;
    if (length == 0 || length > 4000)
        return false;
    // Collects a plain copy in which the separator becomes a point. With a comma as separator,
    // "1,5E3" is copied as "1.5e3" and gives 1500.
    QVarLengthArray<char, 64> buf;
    const QChar *q = p;
    if (q < end && (*q == u'+' || *q == u'-'))
        buf.append(static_cast<char>((q++)->unicode()));
    int digits = 0;
    for (; q < end && q->unicode() >= u'0' && q->unicode() <= u'9'; ++q, ++digits)
        buf.append(static_cast<char>(q->unicode()));
    if (q < end && *q == decimalSeparator) {
        buf.append('.');
        ++q;
        for (; q < end && q->unicode() >= u'0' && q->unicode() <= u'9'; ++q, ++digits)
            buf.append(static_cast<char>(q->unicode()));
    }
    // Digits on both sides of the separator count, so "5." and ".5" pass with a point as
    // separator, while a lone sign or separator fails.
    if (digits == 0)
        return false;
    if (q < end && (*q == u'e' || *q == u'E')) {
        buf.append('e');
        ++q;
        if (q < end && (*q == u'+' || *q == u'-'))
            buf.append(static_cast<char>((q++)->unicode()));
        int expDigits = 0;
        for (; q < end && q->unicode() >= u'0' && q->unicode() <= u'9'; ++q, ++expDigits)
            buf.append(static_cast<char>(q->unicode()));
        if (expDigits == 0)
            return false;
    }
    // Anything left over refuses the text, grouping marks included: with a comma as separator,
    // "1.234,5" stops at the point.
    if (q != end)
        return false;
    buf.append('\0');
    char *stop = nullptr;
    const long double v = strtold_l(buf.constData(), &stop, cLocale());
    // The C reader must stop on the terminator appended above, at size() - 1. A value too large
    // for long double comes back as infinity and is refused.
    if (stop != buf.constData() + buf.size() - 1 || std::isinf(v) || std::isnan(v))
        return false;
    out = v;
    return true;
}

// Date text in the order of the short date picture.
enum class DateOrder { DMY, MDY, YMD };

DateOrder dateOrder(const QString &shortDateFormat) noexcept
{
    // The first d, m or y in the picture decides, whatever its case: "yyyy-mm-dd" gives YMD. A
    // picture with none of them falls back to DMY.
    for (const QChar c : shortDateFormat) {
        switch (c.toLower().unicode()) {
        case u'd': return DateOrder::DMY;
        case u'm': return DateOrder::MDY;
        case u'y': return DateOrder::YMD;
        default: break;
        }
    }
    return DateOrder::DMY;
}

// A cursor over characters it does not own, so the text must outlive it. A copy saves the
// position, and assigning it back undoes a failed attempt; a reader that fails may already have
// moved past blanks or digits.
struct Scanner
{
    const QChar *p;
    const QChar *end;

    void skipBlanks() noexcept
    {
        while (p < end && isBlank(*p))
            ++p;
    }
    bool atEnd() const noexcept { return p >= end; }
    bool number(int &value, int &digits) noexcept
    {
        skipBlanks();
        value = 0;
        digits = 0;
        while (p < end && p->unicode() >= u'0' && p->unicode() <= u'9') {
            // Nine digits fit an int even at 999999999. Further digits are consumed but not added,
            // and the count then makes the call fail.
            if (digits < 9)
                value = value * 10 + (p->unicode() - u'0');
            ++digits;
            ++p;
        }
        return digits > 0 && digits <= 9;
    }
    bool character(QChar c) noexcept
    {
        skipBlanks();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool word(const QString &w) noexcept
    {
        skipBlanks();
        // An empty word must fail: it would match at any position, and an empty AM text in the
        // settings would mark every time as AM.
        if (w.isEmpty() || end - p < w.size())
            return false;
        if (QStringView(p, w.size()).compare(w, Qt::CaseInsensitive) != 0)
            return false;
        p += w.size();
        return true;
    }
};

bool scanDate(Scanner &s, const FormatSettings &fs, TDateTime &out) noexcept
{
    int n[3] = {0, 0, 0};
    int len[3] = {0, 0, 0};
    if (!s.number(n[0], len[0]) || !s.character(fs.dateSeparator) || !s.number(n[1], len[1]))
        return false;
    int parts = 2;
    {
        // The third part is optional. Without it the position returns to just after the second
        // number, and the year is the current one.
        Scanner save = s;
        if (s.character(fs.dateSeparator) && s.number(n[2], len[2]))
            parts = 3;
        else
            s = save;
    }
    int y, m, d, yearDigits;
    const DateOrder order = dateOrder(fs.shortDateFormat);
    quint16 cy, cm, cd;
    DecodeDate(Date(), cy, cm, cd);
    if (parts == 2) {
        y = cy;
        yearDigits = 4;
        if (order == DateOrder::MDY || order == DateOrder::YMD) {
            m = n[0];
            d = n[1];
        } else {
            d = n[0];
            m = n[1];
        }
    } else if (len[0] > 2) {
        // A year written first reads year, month, day in any locale.
        y = n[0];
        m = n[1];
        d = n[2];
        yearDigits = len[0];
    } else {
        switch (order) {
        case DateOrder::DMY:
            d = n[0];
            m = n[1];
            y = n[2];
            yearDigits = len[2];
            break;
        case DateOrder::MDY:
            m = n[0];
            d = n[1];
            y = n[2];
            yearDigits = len[2];
            break;
        case DateOrder::YMD:
            y = n[0];
            m = n[1];
            d = n[2];
            yearDigits = len[0];
            break;
        }
    }
    // The digits typed are counted, not the value, so a year written "0024" stays 24 while "24" is
    // given a century.
    if (yearDigits <= 2 && y <= 99) {
        // Two-digit years fall within 50 years either side of this one.
        const int base = cy - 50;
        // With 2025 as the current year the base is 1975: 80 becomes 1980, while 30 becomes 1930,
        // falls below the base and moves on to 2030.
        y += base / 100 * 100;
        if (y < base)
            y += 100;
    }
    return TryEncodeDate(y, m, d, out);
}

bool scanTime(Scanner &s, const FormatSettings &fs, TDateTime &out) noexcept
{
    int h = 0, n = 0, sec = 0, ms = 0, digits = 0;
    if (!s.number(h, digits))
        return false;
    bool separated = false;
    if (s.character(fs.timeSeparator)) {
        separated = true;
        if (!s.number(n, digits))
            return false;
        if (s.character(fs.timeSeparator)) {
            if (!s.number(sec, digits))
                return false;
            if (s.character(u'.') || s.character(fs.decimalSeparator)) {
                if (!s.number(ms, digits) || digits > 3)
                    return false;
                // These digits are a fraction of a second, so fewer than three are scaled up: ".5"
                // is 500 ms and ".05" is 50 ms.
                for (; digits < 3; ++digits)
                    ms *= 10;
            }
        }
    }
    int marker = 0; // 1 am, 2 pm
    if (s.word(fs.timeAMString) || s.word(QStringLiteral("AM")))
        marker = 1;
    else if (s.word(fs.timePMString) || s.word(QStringLiteral("PM")))
        marker = 2;
    // A lone number is not a time: "15" fails, while "3 PM" passes without a separator.
    if (!separated && marker == 0)
        return false;
    if (marker != 0) {
        if (h < 1 || h > 12)
            return false;
        // On the twelve-hour clock 12 comes before 1: "12:30 AM" is 0:30, "12:30 PM" stays 12:30
        // and "3 PM" is 15:00.
        if (marker == 1 && h == 12)
            h = 0;
        else if (marker == 2 && h < 12)
            h += 12;
    }
    return TryEncodeTime(h, n, sec, ms, out);
}

} // namespace

bool TryStrToInt(const QString &text, qint32 &out) noexcept
{
    qint64 v;
    if (!parseInteger(text, 32, v))
        return false;
    // Loses nothing, since parseInteger() asked for 32 bits keeps v within the range of qint32.
    out = static_cast<qint32>(v);
    return true;
}

bool TryStrToInt64(const QString &text, qint64 &out) noexcept
{
    return parseInteger(text, 64, out);
}

qint32 StrToInt(const QString &text)
{
    qint32 v;
    if (!TryStrToInt(text, v))
        throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    return v;
}

qint64 StrToInt64(const QString &text)
{
    qint64 v;
    if (!TryStrToInt64(text, v))
        throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    return v;
}

qint32 StrToIntDef(const QString &text, qint32 defaultValue) noexcept
{
    qint32 v;
    return TryStrToInt(text, v) ? v : defaultValue;
}

bool TryStrToFloat(const QString &text, long double &out) noexcept
{
    return parseFloat(text, formatSettings().decimalSeparator, out);
}

bool TryStrToFloat(const QString &text, long double &out, const FormatSettings &fs) noexcept
{
    return parseFloat(text, fs.decimalSeparator, out);
}

long double StrToFloat(const QString &text)
{
    return StrToFloat(text, formatSettings());
}

long double StrToFloat(const QString &text, const FormatSettings &fs)
{
    long double v;
    if (!parseFloat(text, fs.decimalSeparator, v))
        throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(text));
    return v;
}

bool TryStrToDateTime(const QString &text, TDateTime &out) noexcept
{
    return TryStrToDateTime(text, out, formatSettings());
}

bool TryStrToDateTime(const QString &text, TDateTime &out, const FormatSettings &fs) noexcept
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    Scanner s{begin, end};
    TDateTime date = 0;
    TDateTime time = 0;
    if (scanDate(s, fs, date)) {
        s.skipBlanks();
        if (!s.atEnd()) {
            // Once a date has been read, the rest must be a time up to the end of the text; there
            // is no second attempt as a time alone.
            if (!scanTime(s, fs, time))
                return false;
            s.skipBlanks();
            if (!s.atEnd())
                return false;
        }
        out = ComposeDateTime(date, time);
        return true;
    }
    // The failed date attempt has moved the scanner, so the time starts again from the first
    // character. With "/" between date parts, "10:30" fails as a date at the colon and gets here.
    s = Scanner{begin, end};
    if (scanTime(s, fs, time)) {
        s.skipBlanks();
        if (s.atEnd()) {
            out = time;
            return true;
        }
    }
    return false;
}

} // namespace rtl
