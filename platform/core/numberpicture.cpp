/*
 * Turns a number into text, either in a general form or through a picture of up to three sections
 * split by semicolons. The value becomes decimal digits first; its sign picks a section, which is
 * scanned for its layout, the digits are rounded to what that layout can show, and only then is
 * the section walked again to write them. A value that rounds to zero can switch to the zero
 * section. Writers append without a limit check, so the bound given to writeBounded must cover all
 * they write.
 */
#include "platform/core/format.h"

#include "platform/core/decimaldigits_p.h"

namespace rtl {

namespace {

using core::detail::DecimalDigits;
using core::detail::kPrecision;
using core::detail::roundDigits;
using core::detail::toDecimal;

// Output written straight into the result's storage, sized beforehand by
// an upper bound of what the picture can produce.
struct Out
{
    char16_t *p;
    void append(char16_t c) noexcept { *p++ = c; }
};

constexpr qsizetype kGeneralMax = 32; // "-d.ddddddddddddddE-4951"

inline void put(Out &out, char16_t c) noexcept
{
    out.append(c);
}
inline void put(Out &out, char c) noexcept
{
    out.append(static_cast<char16_t>(c));
}
inline void put(Out &out, const char *s) noexcept
{
    while (*s)
        out.append(static_cast<char16_t>(*s++));
}
// Digits are produced lowest first into `buf` and written back in reverse. Zero still writes one
// digit, and shorter numbers are padded: 7 with `minDigits` 3 gives "007".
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

// The digits read as a fraction times ten to `exponent`: 1234.5 is 12345 with exponent 4. `d` is a
// copy, so rounding it here leaves the caller's digits alone.
void putGeneral(Out &out, DecimalDigits d, QChar decimalSeparator)
{
    switch (d.kind) {
    case DecimalDigits::NaN: put(out, "NAN"); return;
    case DecimalDigits::PosInf: put(out, "INF"); return;
    case DecimalDigits::NegInf: put(out, "-INF"); return;
    case DecimalDigits::Finite: break;
    }
    roundDigits(d, 15);
    if (d.isZero()) {
        put(out, '0');
        return;
    }
    if (d.negative)
        put(out, '-');
    const char16_t sep = decimalSeparator.unicode();
    // Beyond 15 integer digits or three zeros after the point the form turns scientific: 1E15 has
    // exponent 16 and is written so, 0.0001 has exponent -3 and stays plain, 0.00001 becomes
    // "1E-5".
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
    int intCount = 0;    // digit placeholders before the point
    int firstZero = -1;  // index of the first "0" among them
    int decCount = 0;    // digit placeholders after the point
    int lastZeroDec = 0; // placeholders after the point up to the last "0"
    bool hasPoint = false;
    bool grouping = false;
    bool scientific = false;
};

inline bool isQuote(QChar c) noexcept
{
    return c == u'\'' || c == u'"';
}

// A sign must follow, so an "E" alone is literal text.
inline bool isExponentAt(const QChar *p, const QChar *end) noexcept
{
    return (*p == u'E' || *p == u'e') && p + 1 < end && (p[1] == u'+' || p[1] == u'-');
}

// Only the same quote mark closes the text, so the other kind may stand inside it. Text left open
// runs to `end`.
const QChar *skipQuoted(const QChar *p, const QChar *end) noexcept
{
    const QChar q = *p++;
    while (p < end && *p != q)
        ++p;
    return p < end ? p + 1 : end;
}

// Returns how many sections were found, at least 1 even for an empty picture. A semicolon inside
// quotes does not split, and a third one ends the scan, leaving what follows it unused.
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

// "#,##0.00" gives intCount 4, firstZero 3, decCount 2, lastZeroDec 2 and grouping. The full
// counts are needed before writing, since the first placeholder must know how many follow.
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

// What a section writes of the digits, worked out before the picture is walked.
struct SectionPlan
{
    int pointPos = 0; // digits before the decimal point
    int printInt = 0; // integer digits written
    int printDec = 0; // decimals written
    int exp10 = 0;
    bool grouping = false;
    char16_t thousand = 0;
};

// 1234.5 through "#,##0.00": pointPos is 4, printInt the larger of 4 available and 1 required,
// printDec the larger of 1 available and 2 required, which gives "1,234.50". In scientific form
// the placeholders fix the point instead: "0.00E+00" has pointPos 1 and exp10 4 - 1 = 3, giving
// "1.23E+03".
SectionPlan planSection(const SectionLayout &l, const DecimalDigits &d, const FormatSettings &fs)
{
    SectionPlan plan;
    plan.pointPos = l.scientific ? l.intCount : d.exponent;
    const int available = d.isZero() ? 0 : (plan.pointPos > 0 ? plan.pointPos : 0);
    const int minInt = l.firstZero >= 0 ? l.intCount - l.firstZero : 0;
    plan.printInt = available > minInt ? available : minInt;
    int decAvailable = d.count - plan.pointPos;
    if (decAvailable < 0 || d.isZero())
        decAvailable = 0;
    if (decAvailable > l.decCount)
        decAvailable = l.decCount;
    plan.printDec = decAvailable > l.lastZeroDec ? decAvailable : l.lastZeroDec;
    // Zero has no magnitude to take an exponent from, so it is written with exponent 0.
    plan.exp10 = d.isZero() ? 0 : d.exponent - l.intCount;
    plan.grouping = l.grouping && !l.scientific;
    plan.thousand = fs.thousandSeparator.unicode();
    return plan;
}

// The integer digits from position `from` (0 the units) down to the units.
void putIntDigits(Out &out, const DecimalDigits &d, const SectionPlan &plan, int from, int to)
{
    for (int pos = from; pos >= to; --pos) {
        // The index can fall outside the digits: 0.5 through "0.0" asks for at(-1), the padding
        // zero before the point.
        put(out, d.at(plan.pointPos - 1 - pos));
        if (plan.grouping && pos > 0 && pos % 3 == 0)
            put(out, plan.thousand);
    }
}

// Quoted text from its opening quote at p; returns what follows it.
const QChar *putQuoted(Out &out, const QChar *p, const QChar *end)
{
    const QChar quote = *p++;
    while (p < end && *p != quote)
        put(out, (p++)->unicode());
    return p < end ? p + 1 : end;
}

// The exponent from its letter at p, then the rest of the section as literal text.
void putExponent(Out &out, const QChar *p, const QChar *end, int exp10)
{
    put(out, p->unicode());
    const bool always = p[1] == u'+';
    p += 2;
    int minDigits = 0;
    // Zeros after the sign set the least number of digits, up to four; a fifth is copied as
    // literal text. "E+00" writes 3 as "E+03", while "E-0" writes it as "E3".
    while (p < end && *p == u'0' && minDigits < 4) {
        ++minDigits;
        ++p;
    }
    if (exp10 < 0)
        put(out, '-');
    else if (always)
        put(out, '+');
    putUnsigned(out, static_cast<unsigned>(exp10 < 0 ? -exp10 : exp10), minDigits);
    while (p < end) {
        if (isQuote(*p))
            p = putQuoted(out, p, end);
        else
            put(out, (p++)->unicode());
    }
}

// Writes the value through one section of the picture.
void applySection(Out &out, const Section &s, const SectionLayout &l, const DecimalDigits &d, bool writeMinus,
                  const FormatSettings &fs)
{
    const SectionPlan plan = planSection(l, d, fs);
    if (writeMinus)
        put(out, '-');
    int intIndex = 0;
    int decIndex = 0;
    bool inDecimals = false;
    const QChar *p = s.begin;
    while (p < s.end) {
        const QChar c = *p;
        if (isQuote(c)) {
            p = putQuoted(out, p, s.end);
            continue;
        }
        if ((c == u'0' || c == u'#') && !inDecimals) {
            // The first placeholder also writes the digits that have no placeholder of their own:
            // "0" with 1234 writes positions 3 down to 0. Later ones write one digit each, or
            // nothing where the number is too short: 12 in "#,##0" starts at the third
            // placeholder.
            const int pos = l.intCount - 1 - intIndex;
            if (intIndex == 0)
                putIntDigits(out, d, plan, plan.printInt - 1, pos);
            else if (pos < plan.printInt)
                putIntDigits(out, d, plan, pos, pos);
            ++intIndex;
        } else if (c == u'0' || c == u'#') {
            if (decIndex < plan.printDec)
                put(out, d.at(plan.pointPos + decIndex));
            ++decIndex;
        } else if (c == u'.') {
            if (!inDecimals) {
                inDecimals = true;
                // Without integer placeholders the point writes the integer digits: 12.5 through
                // ".00" gives "12.50".
                if (l.intCount == 0)
                    putIntDigits(out, d, plan, plan.printInt - 1, 0);
                // With no decimals to show, the separator goes too: 3 through "0.##" gives "3".
                if (plan.printDec > 0)
                    put(out, fs.decimalSeparator.unicode());
            }
        } else if (isExponentAt(p, s.end)) {
            if (l.intCount == 0 && !inDecimals)
                putIntDigits(out, d, plan, plan.printInt - 1, 0);
            putExponent(out, p, s.end, plan.exp10);
            return;
        } else if (c != u',') { // a comma switches grouping on, unwritten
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
    if (picture.isEmpty() || raw.kind != DecimalDigits::Finite) {
        putGeneral(out, raw, fs.decimalSeparator);
        return;
    }
    Section sections[3];
    const int n = splitSections(picture, sections);
    auto zeroSection = [&]() { return n >= 3 && !sections[2].empty() ? 2 : 0; };
    int index = 0;
    // A negative value without a usable second section stays with the first, which writes its
    // minus.
    if (raw.isZero())
        index = zeroSection();
    else if (raw.negative && n >= 2 && !sections[1].empty())
        index = 1;

    SectionLayout layout = scanSection(sections[index]);
    // The general form takes over for an empty section and, outside scientific form, for numbers
    // over 18 integer digits, which keeps the output within the size reserved.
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
        // Keeps the integer digits and the section's decimals: 1234.567 with two decimals keeps 4
        // + 2 digits, 1234.57.
        roundDigits(d, d.exponent + layout.decCount);
    }
    // -0.004 through "0.00;(0.00)" starts in the second section, rounds to zero and moves to the
    // first, giving "0.00". `d` is already zero, so it is not rounded again.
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
    // The second section gets no minus, as its own text marks the sign: "(0.00)" writes -5 as
    // "(5.00)".
    const bool minus = index == 0 && d.negative && !d.isZero();
    applySection(out, sections[index], layout, d, minus, fs);
}

} // namespace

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

} // namespace rtl
