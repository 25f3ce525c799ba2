/*
 * Checks the conversions between values and text: whether a variant can be read as a number or
 * date, and how numbers, dates, fixed-width fields and month names are written. Several results
 * depend on the format settings in force, so those tests install known settings through a scoped
 * object before calling. The tables hold worked answers, and one randomized test compares
 * FormatearNumero with a second computation built on the picture formatter.
 */
#include "library/util/formatting.h"
#include "platform/core/locale.h"
#include "platform/core/variant.h"
#include "support.h"

#include "platform/core/format.h"

#include <cmath>
#include <random>

using namespace gnlibre::util;
using rtl::Variant;
using testutil::at;

namespace {

// Starts from the invariant settings so that only the two separators differ from a known state.
rtl::FormatSettings withDecimal(QChar decimal, QChar thousands)
{
    rtl::FormatSettings fs = rtl::FormatSettings::invariant();
    fs.decimalSeparator = decimal;
    fs.thousandSeparator = thousands;
    return fs;
}

} // namespace

TEST(Formatting, EsNumeroAndEsFechaFollowTheVariantConversions)
{
    // The text "12.5" is a number only while the full stop is the decimal separator, so the
    // settings are fixed first.
    rtl::ScopedFormatSettings scope(rtl::FormatSettings::invariant());
    struct Case
    {
        Variant value;
        bool numero;
        const char *name;
    };
    // The answer is whether the value converts, not whether it holds a number. Booleans, dates and
    // an empty variant pass, while null and an empty text do not.
    const Case numbers[] = {
        {12, true, "12"},
        {12.5, true, "12.5"},
        {u"12", true, "text 12"},
        {u"12.5", true, "text 12.5"},
        {true, true, "true"},
        {Variant::fromDate(45000.5), true, "date"},
        {Variant(), true, "empty"},
        {Variant::null(), false, "null"},
        {u"abc", false, "text abc"},
        {u"", false, "empty text"},
    };
    for (const auto &c : numbers)
        EXPECT_EQ(EsNumero(c.value), c.numero) << c.name;

    EXPECT_TRUE(EsFecha(Variant::fromDate(at(2023, 3, 5, 14, 7))));
    // A bare number passes as a date, since a date-time is itself a count of days.
    EXPECT_TRUE(EsFecha(Variant(45000.0)));
    EXPECT_FALSE(EsFecha(Variant(u"abc")));
    EXPECT_FALSE(EsFecha(Variant::null()));
}

TEST(Formatting, FormatFloatDefFallsBackToTheDefault)
{
    rtl::ScopedFormatSettings scope(rtl::FormatSettings::invariant());
    // The default goes through the picture as well: 1.5 with two decimals comes out as 1.50, not
    // 1.5.
    EXPECT_EQ(FormatFloatDef(QStringLiteral("0"), Variant(u"abc"), 7), QStringLiteral("7"));
    EXPECT_EQ(FormatFloatDef(QStringLiteral("0.00"), Variant::null(), 1.5L), QStringLiteral("1.50"));
    EXPECT_EQ(FormatFloatDef(QStringLiteral("0.00"), Variant(2.345), 7), QStringLiteral("2.35"));
    // A text that reads as a number is converted first and then formatted, here rounded to a whole
    // number and grouped.
    EXPECT_EQ(FormatFloatDef(QStringLiteral("#,##0"), Variant(u"1234.4"), 7), QStringLiteral("1,234"));
}

TEST(Formatting, FStFormatearFlotanteAlwaysWritesAFullStop)
{
    // The two settings swap the separators, so a result that followed either of them would fail in
    // one pass. No thousands separator is expected in either.
    for (const auto &fs : {withDecimal(u',', u'.'), withDecimal(u'.', u',')}) {
        rtl::ScopedFormatSettings scope(fs);
        EXPECT_EQ(FStFormatearFlotante(1234.5L), QStringLiteral("1234.5"));
        EXPECT_EQ(FStFormatearFlotante(-0.25L), QStringLiteral("-0.25"));
        EXPECT_EQ(FStFormatearFlotante(7), QStringLiteral("7"));
    }
}

TEST(Formatting, FormatearNumeroWritesAFixedNumberOfDecimals)
{
    struct Case
    {
        double x;
        const char16_t *sep;
        qint16 n;
        const char16_t *expected;
    };
    // The separator is pasted in as given, so an empty one joins the digits and a longer text is
    // allowed. It stays even with no decimals, as in "3.". The fraction is scaled and rounded by
    // itself: for 2.996, 0.996 times 100 rounds to 100, one digit too many, so the whole part
    // becomes 3. With twelve decimals, 10^12 in single precision is 999999995904, and half of that
    // gives the digits shown.
    const Case cases[] = {
        {2.7, u".", 2, u"2.70"},
        {2.05, u".", 2, u"2.05"},
        {123.45, u"", 2, u"12345"},
        {7, u",", 2, u"7,00"},
        {2.125, u".", 2, u"2.13"},
        {1234.5678, u",", 3, u"1234,568"},
        {0.5, u".", 1, u"0.5"},
        {12, u" y ", 4, u"12 y 0000"},
        {0.001, u".", 4, u"0.0010"},
        // A rounding that reaches the next unit carries into the whole part.
        {2.996, u".", 2, u"3.00"},
        {9.9999, u".", 3, u"10.000"},
        {2.7, u".", 0, u"3."},
        {2.4, u".", 0, u"2."},
        // One minus sign, also below one; nothing that rounds to zero gets one.
        {-2.5, u".", 2, u"-2.50"},
        {-0.5, u".", 2, u"-0.50"},
        {-2.996, u".", 2, u"-3.00"},
        {-1234.5678, u",", 3, u"-1234,568"},
        {-0.001, u".", 2, u"0.00"},
        {-7, u".", 1, u"-7.0"},
        // Fewer than no decimals: the whole part and the separator.
        {2.7, u".", -1, u"2."},
        // Past ten decimals the single-precision 10^n shows in the digits.
        {0.5, u".", 12, u"0.499999997952"},
        {1.0e15 + 0.5, u".", 2, u"1000000000000000.50"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatearNumero(c.x, QString::fromUtf16(c.sep), c.n), QString::fromUtf16(c.expected)) << c.x << " n=" << c.n;
    // 10^39 is beyond the largest single-precision number, about 3.4e38.
    EXPECT_THROW(FormatearNumero(1.5L, QStringLiteral("."), 39), rtl::Exception);
    // 1e19 is larger than a signed 64-bit integer holds, about 9.22e18.
    EXPECT_THROW(FormatearNumero(1e19L, QStringLiteral("."), 2), rtl::EInvalidOp);
}

TEST(Formatting, FormatearNumeroAgreesWithThePictureFormatter)
{
    // The decimals are the fraction times the single-precision 10^n written
    // with the picture "0"; a text of n + 1 digits is the carry.
    rtl::ScopedFormatSettings scope(rtl::FormatSettings::invariant());
    // Powers of ten up to 10^10 are exact in single precision, which is why the loop stops at ten
    // decimals.
    const float pow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    // The fixed seed repeats the same sequence, so a failure can be reproduced.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int i = 0; i < 2000; ++i) {
        // Every third value has at most three decimals, which brings in trailing zeros and short
        // fractions; the others use the full precision of a double.
        const double x = i % 3 == 0 ? std::round(dist(rng)) / 1000 : dist(rng);
        // Cycles through 1 to 10, which keeps the index inside the table of powers.
        const qint16 n = static_cast<qint16>(1 + i % 10);
        qint64 whole = static_cast<qint64>(std::fabs(x));
        QString decimals = rtl::FormatFloat(QStringLiteral("0"), std::fabs(rtl::Frac(x)) * pow10[n]);
        // For 9.96 and one decimal, 9.6 is written as "10": the whole part rises to 10 and
        // dropping the leading 1 leaves "0", giving 10.0.
        if (decimals.size() > n) {
            ++whole;
            decimals = decimals.mid(1);
        }
        // The picture writes no leading zeros, so a scaled fraction of 5 must become "05" for two
        // decimals.
        decimals = QString(n - decimals.size(), u'0') + decimals;
        // Tested after carry and padding, so a negative value that rounds to nothing loses its
        // sign but -0.5 keeps it.
        const bool zero = whole == 0 && decimals == QString(n, u'0');
        const QString expected =
            (x < 0 && !zero ? QStringLiteral("-") : QString()) + QString::number(whole) + QStringLiteral(".") + decimals;
        ASSERT_EQ(FormatearNumero(x, QStringLiteral("."), n), expected) << x << " n=" << n;
    }
}

TEST(Formatting, FormatearFechaLowerCasesThePicture)
{
    rtl::ScopedFormatSettings scope(rtl::FormatSettings::invariant());
    const rtl::TDateTime v = at(2023, 3, 5, 14, 7);
    EXPECT_EQ(FormatearFecha(v, QStringLiteral("DD/MM/YYYY")), QStringLiteral("05/03/2023"));
    EXPECT_EQ(FormatearFecha(v, QStringLiteral("dd/mm/yyyy")), QStringLiteral("05/03/2023"));
    EXPECT_EQ(FormatearFecha(v, QStringLiteral("hh:nn AM/PM")), QStringLiteral("02:07 pm"));
    // Quoted text is lowered along with the rest, but only its unaccented letters: B becomes b and
    // Á stays.
    EXPECT_EQ(FormatearFecha(v, QStringLiteral("YYYY'ÁB'")), QStringLiteral("2023Áb"));
}

TEST(Formatting, CorregirLongitudFitsTheText)
{
    struct Case
    {
        qint16 len;
        const char16_t *text;
        char16_t trunc, fill, just;
        const char16_t *expected;
    };
    // A letter matters only when it is needed: with a text that already fits, X is accepted for
    // both. When cutting or padding is needed, an unknown or lower-case letter gives an empty
    // text. So does a negative length.
    const Case cases[] = {
        {5, u"abc", u'D', u'0', u'D', u"00abc"}, {5, u"abc", u'D', u' ', u'I', u"abc  "}, {5, u"abc", u'D', u'0', u'd', u""},
        {2, u"abcde", u'D', u' ', u'D', u"ab"},  {2, u"abcde", u'I', u' ', u'D', u"de"},  {2, u"abcde", u'X', u' ', u'D', u""},
        {3, u"abc", u'X', u' ', u'X', u"abc"},   {0, u"abc", u'D', u' ', u'D', u""},      {0, u"", u'X', u' ', u'X', u""},
        {-1, u"abc", u'D', u' ', u'D', u""},     {-1, u"", u'I', u' ', u'D', u""},        {3, u"", u'D', u'*', u'I', u"***"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CorregirLongitud(c.len, QString::fromUtf16(c.text), c.trunc, c.fill, c.just), QString::fromUtf16(c.expected))
            << c.len << ' ' << QString::fromUtf16(c.text).toStdString() << ' ' << char(c.trunc) << char(c.fill) << char(c.just);
}

TEST(Formatting, NombreMesInSpanishCapitals)
{
    const char16_t *const full[] = {u"ENERO", u"FEBRERO", u"MARZO",      u"ABRIL",   u"MAYO",      u"JUNIO",
                                    u"JULIO", u"AGOSTO",  u"SEPTIEMBRE", u"OCTUBRE", u"NOVIEMBRE", u"DICIEMBRE"};
    const char16_t *const abbr[] = {u"ENE", u"FEB", u"MAR", u"ABR", u"MAY", u"JUN",
                                    u"JUL", u"AGO", u"SEP", u"OCT", u"NOV", u"DIC"};
    // Only the capital C asks for the full name; the other letters tried, even a lower-case c,
    // give the three-letter form.
    for (qint16 m = 1; m <= 12; ++m) {
        EXPECT_EQ(NombreMes(m, u'C'), QString::fromUtf16(full[m - 1])) << m;
        EXPECT_EQ(NombreMes(m, u'c'), QString::fromUtf16(abbr[m - 1])) << m;
        EXPECT_EQ(NombreMes(m, u'A'), QString::fromUtf16(abbr[m - 1])) << m;
    }
    // Numbers outside 1 to 12 give an empty text and no exception.
    for (const qint16 m : {qint16(0), qint16(13), qint16(-1), qint16(32767)})
        EXPECT_EQ(NombreMes(m, u'C'), QString()) << m;
}
