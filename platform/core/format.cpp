/*
 * Writes numbers and date-times as text, mostly through pictures, and reads such text back. A
 * number goes through toDecimal into at most 18 decimal digits, is rounded in decimal by
 * roundDigits, and is written by applySection for a picture or by putGeneral without one, into
 * storage that writeBounded sized beforehand. A date-time is split into DateParts once and
 * appendDate walks the picture over them. The readers return false on bad text, which StrToInt,
 * StrToInt64 and StrToFloat turn into EConvertError. Overloads without settings use
 * formatSettings(). Round and Trunc raise EInvalidOp outside the qint64 range.
 */
#include "platform/core/format.h"

#include "platform/core/error.h"

#include <QVarLengthArray>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace rtl {

namespace {

// toDecimal copies the ten bytes of a value and reads the 64-bit mantissa and the exponent
// straight from them, so another long double layout would give wrong digits.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended type");

using u128 = unsigned __int128;

constexpr int kPrecision = 18; // significant digits taken from an extended value

constexpr quint64 kPow10[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
    1000000000000000000ULL, 10000000000000000000ULL,
};

// Holds up to n = 38, since 10^38 is below 2^128; scaleExact refuses larger powers before calling.
u128 pow10u128(int n) noexcept
{
    u128 r = 1;
    while (n >= 19) {
        r *= kPow10[19];
        n -= 19;
    }
    return r * kPow10[n];
}

// A value as decimal digits: 0.d1d2...dn x 10^exponent, trailing zeros
// dropped; no digits for zero.
struct DecimalDigits
{
    enum Kind : quint8 { Finite, NaN, PosInf, NegInf };
    char digits[kPrecision + 2];
    int count = 0;
    int exponent = 0;
    bool negative = false;
    Kind kind = Finite;

    bool isZero() const noexcept { return count == 0; }
    // Positions outside the stored digits read as 0, which restores dropped trailing zeros: 1200
    // is stored as "12" with exponent 4, and positions 2 and 3 give the last two.
    char at(int i) const noexcept { return i >= 0 && i < count ? digits[i] : '0'; }
};

void trimTrailingZeros(DecimalDigits &d) noexcept
{
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
    // Zero has one form, no digits and exponent 0, whichever way it came about.
    if (d.count == 0)
        d.exponent = 0;
}

// round(mant * 2^exp2 * 10^scale) to the nearest integer, ties to even.
// False when the exact arithmetic does not fit in 128 bits.
bool scaleExact(quint64 mant, int exp2, int scale, quint64 &out) noexcept
{
    if (scale >= 0) {
        // The product fits in 128 bits because mant is below 2^64 and 10^19 is too. The shift must
        // be at least 1, as half is formed with sh - 1.
        if (scale > 19 || exp2 >= 0)
            return false;
        const u128 p = static_cast<u128>(mant) * kPow10[scale];
        const int sh = -exp2;
        if (sh >= 127)
            return false;
        const u128 q = p >> sh;
        const u128 rem = p & ((static_cast<u128>(1) << sh) - 1);
        const u128 half = static_cast<u128>(1) << (sh - 1);
        if (q >> 64)
            return false;
        quint64 n = static_cast<quint64>(q);
        // Rounding is decided by the exact remainder bits; on an exact tie an odd n moves up to
        // the even neighbour.
        if (rem > half || (rem == half && (n & 1)))
            ++n;
        out = n;
        return true;
    }
    const int j = -scale;
    // These limits keep mant << exp2 below 2^127 and 10^j within 128 bits, and leave a valid shift
    // count for the check on den.
    if (j > 38 || exp2 > 63 || exp2 < -60)
        return false;
    const u128 num = exp2 >= 0 ? static_cast<u128>(mant) << exp2 : static_cast<u128>(mant);
    u128 den = pow10u128(j);
    if (exp2 < 0) {
        // Tests before shifting whether den would reach 2^126. Staying below it also means that 2
        // * rem cannot overflow in the rounding test.
        if (den >> (126 + exp2))
            return false;
        den <<= -exp2;
    }
    if (den >> 126)
        return false;
    const u128 q = num / den;
    const u128 rem = num % den;
    if (q >> 64)
        return false;
    quint64 n = static_cast<quint64>(q);
    if (2 * rem > den || (2 * rem == den && (n & 1)))
        ++n;
    out = n;
    return true;
}

// The slow exact path for values outside the 128-bit range: glibc prints
// extended values exactly rounded.
void digitsByPrintf(long double v, DecimalDigits &d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", fabsl(v));
    // d.ddddddddddddddddde[+-]x
    int n = 0;
    const char *p = buf;
    // Just the digits are kept, so the decimal point is skipped whatever the C locale uses for it.
    // The precision of 17 after the point gives 18 digits in all.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            d.digits[n++] = *p;
    d.count = n;
    // One is added because the digits are read as 0.d1d2..., while printf puts the point after the
    // first digit: 1e-4000 prints exponent -4000 and is stored with -3999.
    d.exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
}

// The value's first 18 significant digits, correctly rounded.
DecimalDigits toDecimal(long double v) noexcept
{
    DecimalDigits d;
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &v, 10);
    quint64 mant;
    std::memcpy(&mant, bytes, 8);
    const unsigned se = bytes[8] | (unsigned(bytes[9]) << 8);
    d.negative = (se & 0x8000) != 0;
    const int bexp = static_cast<int>(se & 0x7fff);
    if (bexp == 0x7fff) {
        // With the highest exponent, the top mantissa bit is shifted out and what is left tells
        // infinity (zero) from NaN.
        if ((mant << 1) != 0)
            d.kind = DecimalDigits::NaN;
        else
            d.kind = d.negative ? DecimalDigits::NegInf : DecimalDigits::PosInf;
        return d;
    }
    if (mant == 0)
        return d;
    // Makes the value mant * 2^exp2 with an integer mantissa. Exponent field 0 stands for the same
    // power as 1, the rule for denormals.
    int exp2 = (bexp == 0 ? 1 : bexp) - 16383 - 63;
    const int lz = __builtin_clzll(mant);
    // Normalising puts the top bit at position 63, so the value lies between 2^(exp2+63) and twice
    // that, which the estimate of k relies on.
    mant <<= lz;
    exp2 -= lz;

    // floor(log10(2^(exp2+63))): the decimal exponent or one below it.
    const int k = ((exp2 + 63) * 78913) >> 18;
    // Aims for an 18-digit integer. For 1.0, k is 0 and scale 17, so n is 10^17 and the exponent
    // becomes 18 - 17 = 1, that is 0.1 x 10^1. For 0.01, k is -3 and scale 20, beyond what
    // scaleExact takes, so printf does the work.
    int scale = (kPrecision - 1) - k;
    quint64 n = 0;
    bool ok = scaleExact(mant, exp2, scale, n);
    // Happens when k was one too low, giving 19 digits. Scaling again from the exact mantissa,
    // rather than dividing n, avoids rounding twice.
    if (ok && n >= kPow10[kPrecision]) {
        --scale;
        ok = scaleExact(mant, exp2, scale, n);
    }
    if (!ok) {
        digitsByPrintf(v, d);
        trimTrailingZeros(d);
        return d;
    }
    if (n >= kPow10[kPrecision]) { // rounded up to 10^18
        n /= 10;
        --scale;
    }
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    for (int i = kPrecision - 2; i >= 0; i -= 2) {
        const unsigned pair = static_cast<unsigned>(n % 100);
        n /= 100;
        d.digits[i] = kPairs[2 * pair];
        d.digits[i + 1] = kPairs[2 * pair + 1];
    }
    d.count = kPrecision;
    d.exponent = kPrecision - scale;
    trimTrailingZeros(d);
    return d;
}

// Keeps the first `keep` digits, halves away from zero.
void roundDigits(DecimalDigits &d, int keep) noexcept
{
    if (keep >= d.count)
        return;
    // A negative keep means the value is below a tenth of the last kept place, too small to round
    // up: 0.06 to no decimals has exponent -1, so keep is -1.
    if (keep < 0) {
        d.count = 0;
        d.exponent = 0;
        return;
    }
    // keep may be 0: 0.7 to no decimals has exponent 0, its first digit rounds up and the carry
    // below makes it 1 with exponent 1.
    const bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            --i;
        // The kept digits were 9 throughout, or none were kept. 9.99 to one decimal keeps "99" and
        // becomes "1" with exponent 2, which is 10.
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            ++d.exponent;
            return;
        }
        ++d.digits[i];
        d.count = i + 1;
    }
    trimTrailingZeros(d);
}

// Output written straight into the result's storage, sized beforehand by
// an upper bound of what the picture can produce.
struct Out
{
    char16_t *p;
    void append(char16_t c) noexcept { *p++ = c; }
};

constexpr qsizetype kGeneralMax = 32; // "-d.ddddddddddddddE-4951"

inline void put(Out &out, char16_t c) noexcept { out.append(c); }
inline void put(Out &out, char c) noexcept { out.append(static_cast<char16_t>(c)); }
inline void put(Out &out, const char *s) noexcept
{
    while (*s)
        out.append(static_cast<char16_t>(*s++));
}
inline void putUnsigned(Out &out, unsigned v, int minDigits) noexcept
{
    char buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < minDigits; ++i)
        out.append(u'0');
    while (n > 0)
        out.append(static_cast<char16_t>(buf[--n]));
}

// write gets no room check, so bound must cover its longest output; the string is then cut to what
// was written.
template <typename Writer>
QString writeBounded(qsizetype bound, Writer &&write)
{
    QString result(bound, Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(result.data());
    Out out{begin};
    write(out);
    result.resize(out.p - begin);
    return result;
}

void putGeneral(Out &out, DecimalDigits d, QChar decimalSeparator)
{
    switch (d.kind) {
    case DecimalDigits::NaN: put(out, "NAN"); return;
    case DecimalDigits::PosInf: put(out, "INF"); return;
    case DecimalDigits::NegInf: put(out, "-INF"); return;
    case DecimalDigits::Finite: break;
    }
    // 15 digits hide the noise of values that came from a double: 0.1 widened from double has 18
    // digits ending in 6 and still prints 0.1.
    roundDigits(d, 15);
    if (d.isZero()) {
        put(out, '0');
        return;
    }
    if (d.negative)
        put(out, '-');
    const char16_t sep = decimalSeparator.unicode();
    // Plain notation serves from 0.0001 up to below 10^15: 0.0001 has exponent -3 and stays plain,
    // 0.00001 has -4 and prints 1E-5.
    if (d.exponent > 15 || d.exponent < -3) {
        put(out, d.digits[0]);
        if (d.count > 1) {
            put(out, sep);
            for (int i = 1; i < d.count; ++i)
                put(out, d.digits[i]);
        }
        put(out, 'E');
        const int e = d.exponent - 1;
        if (e < 0)
            put(out, '-');
        putUnsigned(out, static_cast<unsigned>(e < 0 ? -e : e), 1);
        return;
    }
    // Digits begin after the point, so -exponent zeros go in first: 0.05 has exponent -1 and gets
    // one.
    if (d.exponent <= 0) {
        put(out, '0');
        put(out, sep);
        for (int i = d.exponent; i < 0; ++i)
            put(out, '0');
        for (int i = 0; i < d.count; ++i)
            put(out, d.digits[i]);
        return;
    }
    for (int i = 0; i < d.exponent; ++i)
        put(out, d.at(i));
    if (d.count > d.exponent) {
        put(out, sep);
        for (int i = d.exponent; i < d.count; ++i)
            put(out, d.digits[i]);
    }
}

// ---- number pictures -------------------------------------------------------

struct Section
{
    const QChar *begin = nullptr;
    const QChar *end = nullptr;
    bool empty() const noexcept { return begin == end; }
};

struct SectionLayout
{
    int intCount = 0;      // digit placeholders before the point
    int firstZero = -1;    // index of the first "0" among them
    int decCount = 0;      // digit placeholders after the point
    int lastZeroDec = 0;   // placeholders after the point up to the last "0"
    bool hasPoint = false;
    bool grouping = false;
    bool scientific = false;
};

inline bool isQuote(QChar c) noexcept { return c == u'\'' || c == u'"'; }

// E counts as an exponent mark just when a sign follows; otherwise it is copied as text.
inline bool isExponentAt(const QChar *p, const QChar *end) noexcept
{
    return (*p == u'E' || *p == u'e') && p + 1 < end && (p[1] == u'+' || p[1] == u'-');
}

// p stands on the opening quote. An unclosed quote runs to the end of the section or picture.
const QChar *skipQuoted(const QChar *p, const QChar *end) noexcept
{
    const QChar q = *p++;
    while (p < end && *p != q)
        ++p;
    return p < end ? p + 1 : end;
}

// Splits at semicolons outside quotes and ignores what follows the third section. The sections
// point into the picture's own storage, so the picture must outlive them. Returns the number of
// sections found, and unused ones stay empty.
int splitSections(const QString &picture, Section (&sections)[3]) noexcept
{
    const QChar *p = picture.constData();
    const QChar *end = p + picture.size();
    int n = 0;
    sections[0].begin = p;
    while (p < end) {
        if (isQuote(*p)) {
            p = skipQuoted(p, end);
            continue;
        }
        if (*p == u';') {
            sections[n].end = p;
            if (++n == 3)
                return 3;
            sections[n].begin = p + 1;
        }
        ++p;
    }
    sections[n].end = end;
    return n + 1;
}

// Measures the section before any output, since the first placeholder must already know how many
// follow. "#,##0.00" gives intCount 4, firstZero 3, decCount 2, lastZeroDec 2 and grouping.
SectionLayout scanSection(const Section &s) noexcept
{
    SectionLayout l;
    const QChar *p = s.begin;
    while (p < s.end) {
        const QChar c = *p;
        if (isQuote(c)) {
            p = skipQuoted(p, s.end);
            continue;
        }
        if (c == u'0' || c == u'#') {
            if (!l.hasPoint) {
                if (c == u'0' && l.firstZero < 0)
                    l.firstZero = l.intCount;
                ++l.intCount;
            } else {
                ++l.decCount;
                if (c == u'0')
                    l.lastZeroDec = l.decCount;
            }
        } else if (c == u'.') {
            l.hasPoint = true;
        } else if (c == u',') {
            l.grouping = true;
        } else if (isExponentAt(p, s.end)) {
            l.scientific = true;
            break; // what follows is the exponent and literal text
        }
        ++p;
    }
    return l;
}

// Writes the value through one section of the picture.
void applySection(Out &out, const Section &s, const SectionLayout &l, const DecimalDigits &d,
                  bool writeMinus, const FormatSettings &fs)
{
    // pointPos is how many stored digits stand before the point. In scientific form the picture
    // fixes it and the exponent makes up the difference.
    const int pointPos = l.scientific ? l.intCount : d.exponent;
    const int available = d.isZero() ? 0 : (pointPos > 0 ? pointPos : 0);
    // Zeros are forced from the first "0" to the point. For 1234.5 in "#,##0.00", available is 4
    // and minInt 1, so four digits are written; 0.5 has none available and gets the single forced
    // 0.
    const int minInt = l.firstZero >= 0 ? l.intCount - l.firstZero : 0;
    const int printInt = available > minInt ? available : minInt;
    int decAvailable = d.count - pointPos;
    if (decAvailable < 0 || d.isZero())
        decAvailable = 0;
    if (decAvailable > l.decCount)
        decAvailable = l.decCount;
    // Decimals run as far as there are digits, but at least to the last "0": 1234.5 has one digit
    // and lastZeroDec 2, so it ends in .50.
    const int printDec = decAvailable > l.lastZeroDec ? decAvailable : l.lastZeroDec;
    // 1234.5 in "0.00E+00" has exponent 4 and intCount 1, so exp10 is 3 and the text is 1.23E+03.
    const int exp10 = d.isZero() ? 0 : d.exponent - l.intCount;
    const bool grouping = l.grouping && !l.scientific;
    const char16_t thousand = fs.thousandSeparator.unicode();

    // pos counts from the units digit as 0, so a separator follows the digits at positions 3, 6
    // and so on.
    auto intDigit = [&](int pos) {
        put(out, d.at(pointPos - 1 - pos));
        if (grouping && pos > 0 && pos % 3 == 0)
            put(out, thousand);
    };

    if (writeMinus)
        put(out, '-');
    int intIndex = 0;
    int decIndex = 0;
    bool inDecimals = false;
    bool pointWritten = false;
    const QChar *p = s.begin;
    while (p < s.end) {
        const QChar c = *p;
        if (isQuote(c)) {
            for (++p; p < s.end && *p != c; ++p)
                put(out, p->unicode());
            if (p < s.end)
                ++p;
            continue;
        }
        if (c == u'0' || c == u'#') {
            if (!inDecimals) {
                const int pos = l.intCount - 1 - intIndex;
                // The first placeholder writes the digits that have no placeholder of their own as
                // well: 12345 in "00-00" writes 12 here, then 3, and ends as 123-45.
                if (intIndex == 0) {
                    for (int k = printInt - 1; k >= pos; --k)
                        intDigit(k);
                } else if (pos < printInt) {
                    intDigit(pos);
                }
                ++intIndex;
            } else {
                if (decIndex < printDec)
                    put(out, d.at(pointPos + decIndex));
                ++decIndex;
            }
        } else if (c == u'.') {
            if (!inDecimals) {
                inDecimals = true;
                // A picture such as ".00" has no integer placeholder, so the whole part is written
                // when the point is met: 12.5 becomes 12.50.
                if (l.intCount == 0)
                    for (int k = printInt - 1; k >= 0; --k)
                        intDigit(k);
                // No decimals means no separator either: 5 in "0.##" is just 5.
                if (printDec > 0 && !pointWritten) {
                    put(out, fs.decimalSeparator.unicode());
                    pointWritten = true;
                }
            }
        } else if (c == u',') {
            // grouping switch, not written
        } else if (isExponentAt(p, s.end)) {
            if (l.intCount == 0 && !inDecimals)
                for (int k = printInt - 1; k >= 0; --k)
                    intDigit(k);
            put(out, c.unicode());
            const bool always = p[1] == u'+';
            p += 2;
            int minDigits = 0;
            // Up to four zeros set the least number of exponent digits; a fifth is copied as text.
            while (p < s.end && *p == u'0' && minDigits < 4) {
                ++minDigits;
                ++p;
            }
            if (exp10 < 0)
                put(out, '-');
            else if (always)
                put(out, '+');
            putUnsigned(out, static_cast<unsigned>(exp10 < 0 ? -exp10 : exp10), minDigits);
            // The rest of the section is literal text.
            while (p < s.end) {
                if (isQuote(*p)) {
                    const QChar q = *p++;
                    while (p < s.end && *p != q)
                        put(out, (p++)->unicode());
                    if (p < s.end)
                        ++p;
                } else {
                    put(out, (p++)->unicode());
                }
            }
            return;
        } else {
            put(out, c.unicode());
        }
        ++p;
    }
}

// Section choice: the sign of the value as rounded by the section decides,
// so a value that rounds to zero is written by the zero section, unsigned.
void formatFloat(Out &out, const QString &picture, long double value, const FormatSettings &fs)
{
    const DecimalDigits raw = toDecimal(value);
    // NaN and the infinities have no digits to place in a picture.
    if (picture.isEmpty() || raw.kind != DecimalDigits::Finite) {
        putGeneral(out, raw, fs.decimalSeparator);
        return;
    }
    Section sections[3];
    const int n = splitSections(picture, sections);
    auto zeroSection = [&]() { return n >= 3 && !sections[2].empty() ? 2 : 0; };
    int index = 0;
    if (raw.isZero())
        index = zeroSection();
    else if (raw.negative && n >= 2 && !sections[1].empty())
        index = 1;

    SectionLayout layout = scanSection(sections[index]);
    // From 10^18 on, the 18 digits kept no longer reach the units place, so a plain picture gives
    // way to general notation.
    if (sections[index].empty() || (!layout.scientific && raw.exponent > 18)) {
        putGeneral(out, raw, fs.decimalSeparator);
        return;
    }
    DecimalDigits d = raw;
    if (layout.scientific) {
        int precision = layout.intCount + layout.decCount;
        precision = precision < 1 ? 1 : (precision > kPrecision ? kPrecision : precision);
        roundDigits(d, precision);
    } else {
        // exponent + decCount is the count of digits down to the last decimal place: 1234.567 with
        // two decimals keeps 4 + 2 = 6.
        roundDigits(d, d.exponent + layout.decCount);
    }
    // -0.004 in "0.00;(0.00)" starts in the second section, rounds to nothing and moves to the
    // first, giving 0.00 without brackets.
    if (d.isZero() && !raw.isZero()) {
        const int z = zeroSection();
        if (z != index) {
            index = z;
            layout = scanSection(sections[index]);
            if (sections[index].empty() || (!layout.scientific && raw.exponent > 18)) {
                putGeneral(out, raw, fs.decimalSeparator);
                return;
            }
        }
    }
    // The second section writes its own sign as text, so a minus is added just for the first.
    const bool minus = index == 0 && d.negative && !d.isZero();
    applySection(out, sections[index], layout, d, minus, fs);
}

// ---- date pictures ---------------------------------------------------------

struct DateParts
{
    quint16 year, month, day, hour, minute, second, msec;
    int dayOfWeek;
};

void putNumber(QString &out, int value, int width)
{
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out.append(QLatin1String(buf, n));
}

// word must be given in lower case, as only the picture's letters are folded.
bool startsWithNoCase(const QChar *p, const QChar *end, const char *word) noexcept
{
    for (; *word; ++word, ++p) {
        if (p >= end || p->toLower().unicode() != static_cast<char16_t>(*word))
            return false;
    }
    return true;
}

// 12-hour clock when an am/pm marker follows before the next hour letter.
bool twelveHourAhead(const QChar *p, const QChar *end) noexcept
{
    bool quoted = false;
    QChar quote;
    for (; p < end; ++p) {
        const QChar c = *p;
        if (quoted) {
            if (c == quote)
                quoted = false;
            continue;
        }
        if (isQuote(c)) {
            quoted = true;
            quote = c;
        } else if (c == u'a' || c == u'A') {
            return startsWithNoCase(p, end, "am/pm") || startsWithNoCase(p, end, "a/p")
                || startsWithNoCase(p, end, "ampm");
        } else if (c == u'h' || c == u'H') {
            return false;
        }
    }
    return false;
}

// The result may refer to fallback, so the caller's string must live as long as the reference. An
// index outside the list gives its number: month 3 without a name prints 3.
const QString &nameAt(const QStringList &names, int index, QString &fallback)
{
    if (index >= 0 && index < names.size())
        return names.at(index);
    fallback = QString::number(index + 1);
    return fallback;
}

// depth bounds the pictures that refer to other pictures. Expansion happens at depths 0 and 1, so
// a shortDateFormat that itself holds "ddddd" ends instead of recursing without limit.
void appendDate(QString &out, const QString &picture, const DateParts &t, const FormatSettings &fs, int depth)
{
    const QChar *p = picture.constData();
    const QChar *end = p + picture.size();
    char16_t lastLetter = 0;
    while (p < end) {
        const QChar c = *p;
        if (isQuote(c)) {
            const QChar *q = p + 1;
            while (q < end && *q != c)
                out.append(*q++);
            p = q < end ? q + 1 : end;
            continue;
        }
        char16_t token = c.toUpper().unicode();
        const bool letter = token >= u'A' && token <= u'Z';
        if (!letter) {
            if (c == u'/')
                out.append(fs.dateSeparator);
            else if (c == u':')
                out.append(fs.timeSeparator);
            else
                out.append(c);
            ++p;
            continue;
        }
        // m right after an hour means minutes, whatever literals stand between: in "dd/mm hh:mm"
        // the first mm follows D and is the month, the second follows H.
        if (token == u'M' && lastLetter == u'H')
            token = u'N';
        lastLetter = token;
        const QChar *start = p;
        int count = 0;
        // a is left uncounted and p unmoved because its markers are matched whole in the switch.
        if (token != u'A') {
            const char16_t lower = c.toLower().unicode();
            while (p < end && p->toLower().unicode() == lower) {
                ++p;
                ++count;
            }
        }
        QString fallback;
        switch (token) {
        case u'Y':
            if (count <= 2)
                putNumber(out, t.year % 100, 2);
            else
                putNumber(out, t.year, 4);
            break;
        case u'M':
            if (count <= 2)
                putNumber(out, t.month, count);
            else if (count == 3)
                out.append(nameAt(fs.shortMonthNames, t.month - 1, fallback));
            else
                out.append(nameAt(fs.longMonthNames, t.month - 1, fallback));
            break;
        case u'D':
            switch (count) {
            case 1: case 2: putNumber(out, t.day, count); break;
            case 3: out.append(nameAt(fs.shortDayNames, t.dayOfWeek - 1, fallback)); break;
            case 4: out.append(nameAt(fs.longDayNames, t.dayOfWeek - 1, fallback)); break;
            case 5: if (depth < 2) appendDate(out, fs.shortDateFormat, t, fs, depth + 1); break;
            default: if (depth < 2) appendDate(out, fs.longDateFormat, t, fs, depth + 1); break;
            }
            break;
        case u'H': {
            int h = t.hour;
            // p is already past the run of h, so the search does not stop at the current hour
            // letter.
            if (twelveHourAhead(p, end)) {
                if (h == 0)
                    h = 12;
                else if (h > 12)
                    h -= 12;
            }
            putNumber(out, h, count == 1 ? 1 : 2);
            break;
        }
        case u'N': putNumber(out, t.minute, count == 1 ? 1 : 2); break;
        case u'S': putNumber(out, t.second, count == 1 ? 1 : 2); break;
        case u'Z': putNumber(out, t.msec, count == 1 ? 1 : 3); break;
        case u'T':
            if (depth < 2)
                appendDate(out, count == 1 ? fs.shortTimeFormat : fs.longTimeFormat, t, fs, depth + 1);
            break;
        case u'C':
            if (depth < 2) {
                appendDate(out, fs.shortDateFormat, t, fs, depth + 1);
                // Midnight shows the date alone, and milliseconds by themselves do not bring the
                // time in.
                if (t.hour != 0 || t.minute != 0 || t.second != 0) {
                    out.append(u' ');
                    appendDate(out, fs.longTimeFormat, t, fs, depth + 1);
                }
            }
            break;
        case u'A': {
            const bool pm = t.hour >= 12;
            if (startsWithNoCase(p, end, "am/pm")) {
                // Copied from the picture itself, so its letter case is kept: AM/PM gives PM where
                // am/pm gives pm.
                out.append(start + (pm ? 3 : 0), 2);
                p += 5;
            } else if (startsWithNoCase(p, end, "a/p")) {
                out.append(start[pm ? 2 : 0]);
                p += 3;
            } else if (startsWithNoCase(p, end, "ampm")) {
                out.append(pm ? fs.timePMString : fs.timeAMString);
                p += 4;
            } else {
                out.append(*p++);
            }
            break;
        }
        default:
            // Any other letter is copied as it is.
            out.append(start, count);
            break;
        }
    }
}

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
            // Checked before the shift, so that no bits fall out at the top.
            if (magnitude > (limit >> 4))
                return false;
            magnitude = (magnitude << 4) | static_cast<quint64>(v);
        }
        // In 32 bits the pattern is sign-extended: $FFFFFFFF reads as -1.
        qint64 v = bits == 64 ? static_cast<qint64>(magnitude)
                              : static_cast<qint64>(static_cast<qint32>(static_cast<quint32>(magnitude)));
        out = negative ? static_cast<qint64>(0ULL - static_cast<quint64>(v)) : v;
        // Negating the lowest 32-bit value leaves the range, so the result is cut back to 32 bits:
        // -$80000000 stays -2147483648.
        if (bits == 32)
            out = static_cast<qint32>(static_cast<quint32>(static_cast<quint64>(out)));
        return true;
    }
    // The limit is one larger for negatives, so -2147483648 is accepted and 2147483648 refused.
    const quint64 limit = bits == 64 ? (negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL)
                                     : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c < u'0' || c > u'9')
            return false;
        const quint64 digit = c - u'0';
        // Tests magnitude * 10 + digit against the limit without computing it. For 2147483648,
        // magnitude 214748364 exceeds (2147483647 - 8) / 10 = 214748363.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    out = negative ? static_cast<qint64>(0ULL - magnitude) : static_cast<qint64>(magnitude);
    return true;
}

locale_t cLocale() noexcept
{
    // Created on first use and kept, so that the program's own locale cannot change which decimal
    // point strtold_l expects.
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
    // The text is checked here first, which keeps out forms strtold would also take, such as inf,
    // nan and hexadecimal.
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
    // Digits on either side will do: .5 and 5. pass, a lone separator fails.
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
    if (q != end)
        return false;
    buf.append('\0');
    char *stop = nullptr;
    const long double v = strtold_l(buf.constData(), &stop, cLocale());
    // The size less one leaves out the closing NUL. A number too large, such as 1e5000, comes back
    // infinite and is refused.
    if (stop != buf.constData() + buf.size() - 1 || std::isinf(v) || std::isnan(v))
        return false;
    out = v;
    return true;
}

// Date text in the order of the short date picture.
enum class DateOrder { DMY, MDY, YMD };

DateOrder dateOrder(const QString &shortDateFormat) noexcept
{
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

// A cursor over text that it does not own. number, character and word skip blanks first, and that
// move stands even when they then fail, so a caller that wants to go back copies the whole
// Scanner.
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
            // Nine digits fit an int. Further ones are counted but not added, and the count makes
            // the call fail.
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
        // An empty marker would match anywhere, so it is refused.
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
        // The third part is optional; when the separator has no number after it, the cursor goes
        // back and the separator is left unread.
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
        // Claims four digits so that the century step below leaves the current year alone.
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
        y = n[0]; m = n[1]; d = n[2]; yearDigits = len[0];
    } else {
        switch (order) {
        case DateOrder::DMY: d = n[0]; m = n[1]; y = n[2]; yearDigits = len[2]; break;
        case DateOrder::MDY: m = n[0]; d = n[1]; y = n[2]; yearDigits = len[2]; break;
        case DateOrder::YMD: y = n[0]; m = n[1]; d = n[2]; yearDigits = len[0]; break;
        }
    }
    if (yearDigits <= 2 && y <= 99) {
        // Two-digit years fall within 50 years either side of this one.
        const int base = cy - 50;
        // With 2010 as the current year, base is 1960: 70 becomes 1970, while 55 becomes 1955,
        // falls below base and moves to 2055.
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
                // Digits are a decimal fraction, so .5 is scaled to 500 ms; a fourth digit is
                // refused.
                if (!s.number(ms, digits) || digits > 3)
                    return false;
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
    // A bare number is no time; 7 needs minutes or a marker, as in 7:00 or 7 pm.
    if (!separated && marker == 0)
        return false;
    if (marker != 0) {
        if (h < 1 || h > 12)
            return false;
        // 12 am is hour 0 and 12 pm stays 12.
        if (marker == 1 && h == 12)
            h = 0;
        else if (marker == 2 && h < 12)
            h += 12;
    }
    return TryEncodeTime(h, n, sec, ms, out);
}

[[noreturn]] void invalidOp()
{
    throw EInvalidOp(QStringLiteral("Operación de punto flotante no válida"));
}

} // namespace

// ---- public ----------------------------------------------------------------

QString FormatFloat(const QString &picture, long double value)
{
    return FormatFloat(picture, value, formatSettings());
}

QString FormatFloat(const QString &picture, long double value, const FormatSettings &fs)
{
    // Literals and placeholders at most once each, grouping separators, up
    // to 18 digits beyond the placeholders, sign and exponent.
    const qsizetype bound = 2 * picture.size() + 64;
    return writeBounded(bound, [&](Out &out) { formatFloat(out, picture, value, fs); });
}

QString FloatToStr(long double value)
{
    return FloatToStr(value, formatSettings());
}

QString FloatToStr(long double value, const FormatSettings &fs)
{
    return writeBounded(kGeneralMax, [&](Out &out) { putGeneral(out, toDecimal(value), fs.decimalSeparator); });
}

QString FormatDateTime(const QString &picture, TDateTime value)
{
    return FormatDateTime(picture, value, formatSettings());
}

QString FormatDateTime(const QString &picture, TDateTime value, const FormatSettings &fs)
{
    DateParts t;
    // DecodeDate gives zeros for a day outside years 1 to 9999, so such a value prints zeros
    // rather than raising.
    DecodeDate(value, t.year, t.month, t.day);
    DecodeTime(value, t.hour, t.minute, t.second, t.msec);
    t.dayOfWeek = DayOfWeek(value);
    QString out;
    out.reserve(picture.size() + 16);
    appendDate(out, picture.isEmpty() ? QStringLiteral("c") : picture, t, fs, 0);
    return out;
}

QString DateToStr(TDateTime value)
{
    const FormatSettings &fs = formatSettings();
    return FormatDateTime(fs.shortDateFormat, value, fs);
}

QString DateTimeToStr(TDateTime value)
{
    return FormatDateTime(QStringLiteral("c"), value, formatSettings());
}

bool TryStrToInt(const QString &text, qint32 &out) noexcept
{
    qint64 v;
    if (!parseInteger(text, 32, v))
        return false;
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
    // A date is tried first, alone or followed by a time, and then the whole text again as a time.
    // out is written just on success.
    if (scanDate(s, fs, date)) {
        s.skipBlanks();
        if (!s.atEnd()) {
            if (!scanTime(s, fs, time))
                return false;
            s.skipBlanks();
            if (!s.atEnd())
                return false;
        }
        out = ComposeDateTime(date, time);
        return true;
    }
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

qint64 Round(long double value)
{
    if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L))
        invalidOp();
    long double whole = truncl(value);
    const long double rest = value - whole;
    // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    if (rest > 0.5L || (rest == 0.5L && fmodl(whole, 2.0L) != 0))
        whole += 1;
    else if (rest < -0.5L || (rest == -0.5L && fmodl(whole, 2.0L) != 0))
        whole -= 1;
    // Rounding up can leave the range: 9223372036854775807.5 passes the first test and becomes
    // 2^63.
    if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
        invalidOp();
    return static_cast<qint64>(whole);
}

qint64 Trunc(long double value)
{
    // Both bounds are exclusive, so the lower one is set one below the minimum and
    // -9223372036854775808 itself passes.
    if (!(value > -9223372036854775809.0L && value < 9223372036854775808.0L))
        invalidOp();
    return static_cast<qint64>(truncl(value));
}

long double Int(long double value) noexcept
{
    return truncl(value);
}

long double Frac(long double value) noexcept
{
    // The sign is kept: -2.75 gives -0.75, matching the -2 of Int.
    return value - truncl(value);
}

} // namespace rtl
