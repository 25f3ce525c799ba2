/*
 * Checks the rounding functions against exact expected values, so the tables fix how halves,
 * negative amounts and inexact steps are treated. The functions differ on purpose-made cases:
 * RedondearFloat rounds to a power of ten, RedondearValor to multiples of a whole unit,
 * RedondearVenez to hundredths, and FormatearFloat to whatever a picture displays. The last one
 * goes through text, so its tests also set the format settings.
 */
#include "library/util/rounding.h"
#include "platform/core/locale.h"
#include "support.h"

using namespace gnlibre::util;
using testutil::messageOf;

// Amounts are the doubles nearest to the decimals written, widened; the
// expected values are exact extended numbers.
namespace {
constexpr long double wide(double v)
{
    return v;
}
} // namespace

TEST(Rounding, RedondearFloatStepsBySinglePrecisionPowersOfTen)
{
    struct Case
    {
        double x;
        // The exponent of the step: 2 rounds to hundreds, -2 to hundredths.
        qint16 k;
        long double expected;
    };
    // The rows fit adding a half to the quotient and cutting toward zero. So 1250 / 100 = 12.5
    // becomes 13, while -2.7 becomes -2.2 and then -2. Steps below one are inexact: 1.005 gives
    // 101 steps of the single-precision 0.01, hence the long tail of digits.
    const Case cases[] = {
        {1234.5678, 2, 1200.0L},
        {1250, 2, 1300.0L},
        {1249.99, 2, 1200.0L},
        {1234.5678, 0, 1235.0L},
        {2.5, 0, 3.0L},
        {-2.5, 0, -2.0L},
        {-2.7, 0, -2.0L},
        {-15, 1, -10.0L},
        {1.005, -2, 1.00999997742474079132080078125L},
        {1234.5678, -2, 1234.56997240521013736724853515625L},
        {0.06, -1, 0.100000001490116119384765625L},
        {0.05, -1, 0.0L}, // 0.05 / 0.100000001... falls short of a half
        {123456789012.0, 10, 120000000000.0L},
        {0, 5, 0.0L},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RedondearFloat(wide(c.x), c.k), c.expected) << c.x << " k=" << c.k;
}

TEST(Rounding, RedondearFloatRefusesStepsOutsideSinglePrecision)
{
    // In single precision 10^-46 becomes zero and 10^39 overflows, so -46 and 39 are the first
    // exponents refused on each side.
    for (const qint16 k : {qint16(-46), qint16(39), qint16(-32768), qint16(32767)})
        EXPECT_THROW(RedondearFloat(1.5L, k), rtl::EInvalidOp) << k;
    // The ends of the range still work.
    EXPECT_EQ(RedondearFloat(3e38L, 38), 3.0L * static_cast<long double>(1e38f));
    EXPECT_EQ(RedondearFloat(0, -45), 0.0L);
}

TEST(Rounding, RedondearValorToMultiplesOfAUnit)
{
    struct Case
    {
        double x;
        qint32 n;
        TTipoRedondeo how;
        long double expected;
    };
    // 1224.9 / 50 is 24.498 and goes down to 1200, while 1225 / 50 is 24.5 and goes up to 1250. An
    // exact multiple is not raised. Rows with a negative amount or a negative unit expect the
    // amount back unchanged.
    const Case cases[] = {
        {1234, 100, trNormal, 1200.0L},     {1250, 100, trNormal, 1300.0L},    {1201, 100, trPorArriba, 1300.0L},
        {1299, 100, trPorAbajo, 1200.0L},   {1200, 100, trPorArriba, 1200.0L}, {1224.9, 50, trNormal, 1200.0L},
        {1225, 50, trNormal, 1250.0L},      {-1250, 100, trNormal, -1250.0L},  {-1225, 100, trPorArriba, -1225.0L},
        {-1275, 100, trPorAbajo, -1275.0L}, {1250, -100, trNormal, 1250.0L},   {7.25, 1, trPorAbajo, 7.0L},
        {7.25, 1, trPorArriba, 8.0L},       {0, 1000, trPorArriba, 0.0L},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RedondearValor(wide(c.x), c.n, c.how), c.expected) << c.x << " / " << c.n << " how " << int(c.how);
}

TEST(Rounding, RedondearValorRefusesAZeroUnitAndAnUnknownDirection)
{
    EXPECT_EQ(messageOf<rtl::EZeroDivide>([] { RedondearValor(10, 0, trNormal); }),
              QStringLiteral("División de punto flotante por cero en la función RedondearValor"));
    // The cast makes a direction outside the three named ones; such a value must be refused, not
    // treated as a default.
    EXPECT_THROW(RedondearValor(1234, 100, static_cast<TTipoRedondeo>(3)), rtl::Exception);
}

TEST(Rounding, RedondearVenezRaisesTheHundredthPastFortyFiveThousandths)
{
    struct Case
    {
        double x;
        long double expected;
    };
    // Past the hundredths, 1.2346 leaves 0.0046 and is raised to 1.24, while 1.2344 leaves 0.0044
    // and is not. The double nearest to 1.2345 lies just below it, so it stays at 1.23. The
    // negative rows match rounding to the nearest hundredth.
    const Case cases[] = {
        {1.2346, 1.24L},   {1.2344, 1.23L},  {1.2396, 1.24L}, {5.9951, 6.0L},   {7, 7.0L},
        {-1.2346, -1.23L}, {-1.236, -1.24L}, {0.1246, 0.13L}, {2.0044, 2.0L},   {1.23, 1.23L},
        {0.01, 0.01L},     {99.995, 100.0L}, {1.2345, 1.23L}, {-1.235, -1.24L}, {0, 0.0L},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RedondearVenez(wide(c.x)), c.expected) << c.x;
}

TEST(Rounding, FormatearFloatRoundsToThePicture)
{
    rtl::FormatSettings fs = rtl::FormatSettings::invariant();
    rtl::ScopedFormatSettings scope(fs);
    struct Case
    {
        const char16_t *picture;
        double x;
        long double expected;
    };
    // Halves move away from zero in both directions: -2.5 gives -3, where RedondearFloat gives -2.
    const Case cases[] = {
        {u"0.00", 2.3456, 2.35L}, {u"0", 2.5, 3.0L}, {u"0", -2.5, -3.0L}, {u"0.0", 0.05, 0.1L}, {u"#.###", 12.3456, 12.346L},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatearFloat(QString::fromUtf16(c.picture), wide(c.x)), c.expected)
            << QString::fromUtf16(c.picture).toStdString() << ' ' << c.x;

    fs.decimalSeparator = u',';
    fs.thousandSeparator = u'.';
    rtl::ScopedFormatSettings comma(fs);
    // The text in between now has a decimal comma, so writing and reading must use the same
    // settings to arrive at 2.35.
    EXPECT_EQ(FormatearFloat(QStringLiteral("0.00"), wide(2.3456)), 2.35L);
}

TEST(Rounding, FormatearFloatRefusesPicturesThatDoNotReadBack)
{
    rtl::ScopedFormatSettings scope(rtl::FormatSettings::invariant());
    // 1234.5 is large enough for the grouping separator to appear. That separator, or literal text
    // before or after the digits, makes a string that does not convert back to a number.
    for (const char16_t *picture : {u"#,##0.00", u"'$'0.00", u"0.00' kg'"})
        EXPECT_THROW(FormatearFloat(QString::fromUtf16(picture), 1234.5L), rtl::EConvertError)
            << QString::fromUtf16(picture).toStdString();
}
