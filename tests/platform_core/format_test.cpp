/*
 * Checks the conversions between values and text in both directions, and the rounding functions,
 * largely as tables of input and expected result run through a loop. The texts depend on a
 * FormatSettings, which a test either passes to the call or puts in force with
 * ScopedFormatSettings before using the overload without it. Invariant settings keep the machine's
 * locale out of the result; the locale tests build theirs from a named QLocale. Several date tests
 * write a value and read the text back under the same settings.
 */
#include "platform/core/error.h"
#include "platform/core/format.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace rtl;

namespace {

// Invariant settings with the two number separators exchanged, so any difference from the
// invariant result comes from the separators alone.
FormatSettings commaDecimals()
{
    FormatSettings fs = FormatSettings::invariant();
    fs.decimalSeparator = u',';
    fs.thousandSeparator = u'.';
    return fs;
}

} // namespace

TEST(FormatFloat, Pictures)
{
    struct Case
    {
        // Up to three sections split by semicolons: positive, negative and zero. A negative
        // section gets no sign added, so -1234 under one in parentheses is written (1,234.00) and
        // a minus has to be part of the picture.
        const char *picture;
        // A literal without the L suffix is rounded to double before it is widened, and that can
        // change the last digit: 1.005 is stored just below the half and gives 1.00, while 1.005L
        // gives 1.01.
        long double value;
        const char *expected;
    };
    // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. A # drops a digit that is not
    // needed where 0 keeps it, hence 0.5 is .5 under "#.##". In exponent pictures the placeholders
    // before the point set how many digits the mantissa has there: 1234567 under "00.00E+00" is
    // 12.34567 times ten to the fifth, written 12.35E+05.
    const Case cases[] = {
        {"0", 534.5, "535"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0", 0.5, "1"},
        {"0", 0.49, "0"},
        {"0", 999.5, "1000"},
        {"#,##0", 999.5, "1,000"},
        {",0.00", 129809.495, "129,809.49"}, // the double, widened
        {"0.00", 129809.495L, "129809.50"},  // the extended literal
        {"0.00", 1.005, "1.00"},
        {"0.00", 1.005L, "1.01"},
        {"0.00", 0.005, "0.01"},
        {"0.00", 2.3456, "2.35"},
        {"000.000", 12.3456, "012.346"},
        {"###.###", 12.3456, "12.346"},
        {"0.##", 1.5, "1.5"},
        {"0.0#", 1, "1.0"},
        {"0.0#", 1.234, "1.23"},
        {"0.", 5, "5"},
        {"00", 5, "05"},
        {"#0", 0, "0"},
        {"#", 0.4, ""},
        {"#.##", 0, ""},
        {"#.##", 0.5, ".5"},
        {".00", 12.345, "12.35"},
        {"0.000", 1e-10, "0.000"},
        {"0", 0.0, "0"},
        {"0", 123456789012345678.0L, "123456789012345678"},
        {"#,##0", 1234567, "1,234,567"},
        {"#,##0.00", -1234567.891, "-1,234,567.89"},
        {"0,0", 1234, "1,234"},  // where the comma stands does not matter
        {"0.0.0", 1.25, "1.25"}, // later points are ignored
        {"00-00", 1234, "12-34"},
        {"0", 123456, "123456"}, // digits beyond the placeholders come first
        {"'$'0.00", 5, "$5.00"},
        {"\"#\"0", 5, "#5"},
        {"0' kg'", 12, "12 kg"},
        {"0.00E+00", 1234567, "1.23E+06"},
        {"0.00E-00", 1234567, "1.23E06"},
        {"0.00E-00", 0.00012345, "1.23E-04"},
        {"0.00E+00", -0.00012345, "-1.23E-04"},
        {"00.00E+00", 1234567, "12.35E+05"},
        {"0.0E+0", 0, "0.0E+0"},
        {"0.00E+0000", 1.5e100, "1.50E+0100"},
        {"0.##E+00 'x'", 1e3, "1E+03 x"},
        {"#,##0.00;(#,##0.00)", -1234, "(1,234.00)"},
        {"#,##0.00;(#,##0.00)", 1234, "1,234.00"},
        {"#,##0.00;(#,##0.00)", 0, "0.00"},
        {"#,##0.00;;Zero", 0, "Zero"},
        {"#,##0.00;;Zero", -5, "-5.00"}, // an empty negative section falls back
        {"0;-0;'cero'", 0, "cero"},
        // A value that rounds to zero is written as zero, without a sign.
        {"0.00", -0.001, "0.00"},
        {"0.00;(0.00)", -0.001, "0.00"},
        {"0.00;(0.00);'nada'", -0.001, "nada"},
        {"0.00;(0.00);'nada'", 0.001, "nada"},
        {"0", -0.0, "0"},
        // The general format: empty picture or section, more than 18 integer digits.
        {"", 1.5, "1.5"},
        {";0", 1.5, "1.5"},
        {"0", 1e19, "1E19"},
        {"0.00", -1e25, "-1E25"},
        {"0.00E+00", 1e25, "1.00E+25"},
    };
    const FormatSettings fs = FormatSettings::invariant();
    for (const auto &c : cases)
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.picture), c.value, fs), QString::fromUtf8(c.expected))
            << c.picture << " " << static_cast<double>(c.value);
}

TEST(FormatFloat, LocaleSeparatorsAndSettingsInForce)
{
    const FormatSettings fs = commaDecimals();
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891, fs), "1.234.567,89");
    EXPECT_EQ(FormatFloat("0.00", 2.5, fs), "2,50");
    EXPECT_EQ(FormatFloat("0.00E+00", 1234567, fs), "1,23E+06");
    // From here the calls take no settings and read the ones in force. The calls above pass fs
    // themselves and would not show whether the scope works.
    ScopedFormatSettings scope(fs);
    EXPECT_EQ(FormatFloat("#,##0.0", 9876.54), "9.876,5");
    EXPECT_EQ(FloatToStr(1234.5), "1234,5");
}

TEST(FormatFloat, NonFiniteValuesUseTheGeneralFormat)
{
    // The picture plays no part for these values: the two decimals it asks for are ignored, and
    // the texts are the same as FloatToStr gives.
    const FormatSettings fs = FormatSettings::invariant();
    EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<long double>::quiet_NaN(), fs), "NAN");
    EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<long double>::infinity(), fs), "INF");
    EXPECT_EQ(FormatFloat("0.00", -std::numeric_limits<long double>::infinity(), fs), "-INF");
}

// 18 significant digits through the picture against glibc's exactly rounded
// printing, across the magnitudes of both digit paths.
TEST(FormatFloat, EighteenDigitsAreExact)
{
    // The fixed seed brings the same values on each run of a build, so a failing one can be
    // reproduced.
    std::mt19937_64 rng(20240305);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 40);
    const FormatSettings fs = FormatSettings::invariant();
    // One digit before the point and 17 after it match "%.17LE" below. The exponents drawn here
    // need no more than two digits, so both sides pad them alike and the texts can be compared
    // directly.
    const QString picture = QStringLiteral("0.00000000000000000E+00");
    for (int i = 0; i < 4000; ++i) {
        long double v = static_cast<long double>(mantissa(rng)) * powl(10.0L, exponent(rng));
        v += v * 1e-17L * static_cast<long double>(i % 7); // use the extra 11 bits
        // Odd rounds are negative, so the sign is covered together with the digits.
        if (i % 2)
            v = -v;
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17LE", v);
        // A mismatch ends the test at once, so a broken digit path reports one value and not
        // thousands.
        ASSERT_EQ(FormatFloat(picture, v, fs), QString::fromLatin1(buf)) << buf;
    }
}

TEST(FloatToStr, GeneralFormat)
{
    struct Case
    {
        // Extended precision is needed for the range as well as the digits: 1.5e4000L is far
        // beyond the largest double.
        long double value;
        const char *expected;
    };
    // The general format keeps 15 significant digits and drops trailing zeros, so 0.1 + 0.2, which
    // is slightly above 0.3 as a double, reads 0.3. It changes to an exponent when the whole part
    // needs more than 15 digits: 999999999999999 stays plain and 1e15 becomes 1E15. On the small
    // side 0.0001 is still plain and 0.00001 becomes 1E-5. The exponent has neither a plus sign
    // nor padding.
    const Case cases[] = {
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {1e-5, "1E-5"},
        {0.0000442615029219009, "4.42615029219009E-5"},
        {1234567890123456.123, "1.23456789012346E15"},
        {1e100, "1E100"},
        {123456789012345678.0L, "1.23456789012346E17"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0L / 3.0L, "0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {-1.5, "-1.5"},
        {100, "100"},
        {0, "0"},
        {-0.0, "0"},
        {1e-300L, "1E-300"},
        {1.5e4000L, "1.5E4000"},
        {std::numeric_limits<long double>::infinity(), "INF"},
        {-std::numeric_limits<long double>::infinity(), "-INF"},
        {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
    };
    const FormatSettings fs = FormatSettings::invariant();
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStr(c.value, fs), QString::fromUtf8(c.expected)) << static_cast<double>(c.value);
}

TEST(FormatDateTime, Pictures)
{
    // Day 5, month 3, hour 14, minute 7, second 9 and millisecond 45 all differ, so a picture
    // letter that takes the wrong part shows up in the text.
    const TDateTime v = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    struct Case
    {
        const char *picture;
        TDateTime value;
        const char *expected;
    };
    // The edges of the twelve-hour clock. With a marker in the picture 0:30 is written 12:30 am
    // and noon 12:00 pm; without one 0:30 stays 00:30.
    const TDateTime midnightHalf = EncodeDate(2024, 3, 5) + EncodeTime(0, 30, 0, 0);
    const TDateTime noon = EncodeDate(2024, 3, 5) + EncodeTime(12, 0, 0, 0);
    const TDateTime late = EncodeDate(2024, 3, 5) + EncodeTime(23, 59, 0, 0);
    // A marker usually stands after the hour it governs, so the whole picture has to be searched
    // before the hour can be written. Markers with a slash take their letters from the picture, so
    // Am/Pm yields Pm, while ampm takes the text from the settings. One or two y give two year
    // digits, three or four give four. An empty picture acts as c, and c leaves out the time at
    // midnight.
    const Case cases[] = {
        {"dd/mm/yyyy hh:nn:ss.zzz", v, "05/03/2024 14:07:09.045"},
        {"d-m-yy h:m am/pm", v, "5-3-24 2:7 pm"},
        {"dddd d mmmm", v, "Tuesday 5 March"},
        {"ddd mmm", v, "Tue Mar"},
        {"hh:nn AM/PM", v, "02:07 PM"},
        {"h a/p", v, "2 p"},
        {"h A/P", v, "2 P"},
        {"hh Am/Pm", v, "02 Pm"},
        {"hh ampm", v, "02 PM"},
        {"DD/MM/YYYY", v, "05/03/2024"},
        {"hh:mm", v, "14:07"},      // minutes after an hour
        {"h 'x' mm", v, "14 x 07"}, // quoted text keeps the minute rule
        {"h d m", v, "14 5 3"},     // another letter in between: month
        {"mm/dd", v, "03/05"},
        {"y yy yyy yyyy", v, "24 24 2024 2024"},
        {"s ss z zzz", v, "9 09 45 045"},
        {"t", v, "14:07"},
        {"tt", v, "14:07:09"},
        {"ddddd", v, "03/05/2024"},
        {"dddddd", v, "Tuesday, March 5, 2024"},
        {"c", v, "03/05/2024 14:07:09"},
        {"", v, "03/05/2024 14:07:09"},
        {"c", EncodeDate(2024, 3, 5), "03/05/2024"},
        {"'day' d \"of\" mmmm", v, "day 5 of March"},
        {"d 'unclosed", v, "5 unclosed"},
        {"h:nn am/pm", midnightHalf, "12:30 am"},
        {"hh:nn", midnightHalf, "00:30"},
        {"h:nn am/pm", noon, "12:00 pm"},
        {"h:nn a/p", late, "11:59 p"},
        {"hh:nn", late, "23:59"},
        {"h:nn 'am/pm' hh", late, "23:59 am/pm 23"}, // quoted marker does not count
        {"dd.mm.yyyy", EncodeDate(1, 1, 1), "01.01.0001"},
        {"yyyy-mm-dd", EncodeDate(9999, 12, 31), "9999-12-31"},
        {"dd/mm/yyyy hh:nn", ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), "29/12/1899 06:00"},
    };
    const FormatSettings fs = FormatSettings::invariant();
    for (const auto &c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.picture), c.value, fs), QString::fromUtf8(c.expected)) << c.picture;
}

TEST(FormatDateTime, LocaleSeparatorsNamesAndMarkers)
{
    FormatSettings fs = FormatSettings::invariant();
    // The / and : of a picture are not literal text: they stand for these two separators, so
    // "dd/mm/yyyy hh:nn" prints 05-03-2024 14.07.
    fs.dateSeparator = u'-';
    fs.timeSeparator = u'.';
    fs.timeAMString = QStringLiteral("a. m.");
    fs.timePMString = QStringLiteral("p. m.");
    // The array starts with January at index 0, so index 2 is March.
    fs.longMonthNames[2] = QStringLiteral("marzo");
    const TDateTime v = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", v, fs), "05-03-2024 14.07");
    EXPECT_EQ(FormatDateTime("d mmmm h:nn ampm", v, fs), "5 marzo 2.07 p. m.");
    ScopedFormatSettings scope(fs);
    // The short date picture is still the invariant one with the month first. Only the separator
    // has changed, so 5 March reads 03-05-2024.
    EXPECT_EQ(DateToStr(v), "03-05-2024");
    EXPECT_EQ(DateTimeToStr(v), "03-05-2024 14.07.09");
}

TEST(StrToInt, Readers)
{
    struct Case
    {
        const char *text;
        bool ok;
        qint32 value;
    };
    // Blanks and tabs are skipped in front but refused behind. A hexadecimal number may start with
    // $, 0x or a bare x: x56e is 5 * 256 + 6 * 16 + 14 = 1390. Decimal text must fit the signed
    // range, but hexadecimal text may fill all 32 bits, so $FFFFFFFF is -1 while 2147483648 is
    // refused. A ninth significant hexadecimal digit is too many.
    const Case cases[] = {
        {"-12", true, -12},
        {"+7", true, 7},
        {"0", true, 0},
        {" 42", true, 42},
        {"\t42", true, 42},
        {"$FF", true, 255},
        {"0x1A", true, 26},
        {"0X1a", true, 26},
        {"x56e", true, 1390},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<qint32>::min()},
        {"$7FFFFFFF", true, 2147483647},
        {"$FFFFFFFF", true, -1},
        {"00000000042", true, 42},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"42 ", false, 0},
        {"1,000", false, 0},
        {"1.0", false, 0},
        {"abc", false, 0},
        {"12a", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"$G", false, 0},
    };
    for (const auto &c : cases) {
        qint32 v = 0;
        EXPECT_EQ(TryStrToInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
        // The output is compared after a success only; what a failed read leaves in v is not part
        // of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        // The reader with a default must accept exactly the same texts, and gives 7 for the
        // others.
        EXPECT_EQ(StrToIntDef(QString::fromUtf8(c.text), 7), c.ok ? c.value : 7) << c.text;
    }
    // EXPECT_THROW would check the type alone; catching the error by hand lets the message be
    // compared, with the refused text quoted in it.
    try {
        StrToInt("abc");
        ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("'abc' no es un valor entero válido"));
    }
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<qint64>::min());
    // Forty bits set fit a 64-bit number with room to spare, so this one stays positive, unlike
    // $FFFFFFFF in the 32-bit reader.
    EXPECT_EQ(StrToInt64("$FFFFFFFFFF"), 0xFFFFFFFFFFLL);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt("1,000"), EConvertError);
}

TEST(StrToFloat, Readers)
{
    struct Case
    {
        const char *text;
        bool ok;
        long double value;
    };
    // Blanks are allowed on both sides here, unlike in the integer reader. Digits may be missing
    // before or after the decimal sign but not on both sides, and an exponent needs at least one.
    // Thousand separators, hexadecimal, inf and nan are refused, and so is 1e99999, which must
    // fail and not turn into infinity.
    const Case cases[] = {
        {"1.5", true, 1.5L},
        {" -2.25 ", true, -2.25L},
        {"+3", true, 3},
        {".5", true, 0.5L},
        {"5.", true, 5},
        {"1e3", true, 1000},
        {"1.5E-2", true, 0.015L},
        {"2E+2", true, 200},
        {"129809.495", true, 129809.495L},
        {"0.1", true, 0.1L},
        {"", false, 0},
        {"  ", false, 0},
        {".", false, 0},
        {"abc", false, 0},
        {"1,5", false, 0},
        {"1.2.3", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1 000", false, 0},
        {"1e99999", false, 0},
        {"0x10", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"--1", false, 0},
    };
    const FormatSettings fs = FormatSettings::invariant();
    for (const auto &c : cases) {
        long double v = 0;
        EXPECT_EQ(TryStrToFloat(QString::fromUtf8(c.text), v, fs), c.ok) << c.text;
        if (c.ok) {
            // The comparison is exact and the expected values carry the L suffix. Where long
            // double is wider than double, a reader that went through a double would miss 0.1L.
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    const FormatSettings comma = commaDecimals();
    EXPECT_EQ(StrToFloat("1,5", comma), 1.5L);
    // Only the decimal sign of the settings counts. Here the point is the thousand separator, so
    // 1.5 is an error and not fifteen.
    EXPECT_THROW(StrToFloat("1.5", comma), EConvertError);
    try {
        StrToFloat("12x", fs);
        ADD_FAILURE() << "no error";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("'12x' no es un valor numérico válido"));
    }
}

TEST(StrToDateTime, ShortDateAndTime)
{
    FormatSettings dmy = FormatSettings::invariant();
    dmy.shortDateFormat = QStringLiteral("dd/mm/yyyy");
    const FormatSettings mdy = FormatSettings::invariant();
    FormatSettings ymd = FormatSettings::invariant();
    ymd.shortDateFormat = QStringLiteral("yyyy-mm-dd");
    ymd.dateSeparator = u'-';
    const TDateTime day = EncodeDate(2024, 3, 5);
    struct Case
    {
        const char *text;
        // Points at one of the settings above, which outlive the table.
        const FormatSettings *fs;
        bool ok;
        TDateTime value;
    };
    // The short date picture decides the order, so 05/03/2024 and 03/05/2024 are the same day
    // under dmy and mdy. A four-digit number in front is taken as the year under either of them. A
    // missing year is the current one, and 24 means 2024. A time by itself gives a bare fraction,
    // in which .5 is half a second, or 500 ms. A marker limits the hour to twelve, so 13:00 PM
    // fails.
    const Case cases[] = {
        {"05/03/2024", &dmy, true, day},
        {"03/05/2024", &mdy, true, day},
        {"2024-03-05", &ymd, true, day},
        {" 5/3/2024 ", &dmy, true, day},
        {"05/03/24", &dmy, true, day},
        {"2024/03/05", &dmy, true, day},
        {"2024/03/05", &mdy, true, day},
        {"5/3", &dmy, true, EncodeDate(QDate::currentDate().year(), 3, 5)},
        {"05/03/2024 14:07:09", &dmy, true, day + EncodeTime(14, 7, 9, 0)},
        {"05/03/2024 14:07", &dmy, true, day + EncodeTime(14, 7, 0, 0)},
        {"05/03/2024 2:07 PM", &dmy, true, day + EncodeTime(14, 7, 0, 0)},
        {"05/03/2024 12:00 am", &dmy, true, day},
        {"14:07:09.5", &dmy, true, EncodeTime(14, 7, 9, 500)},
        {"31/02/2024", &dmy, false, 0},
        {"05/03/2024 25:00", &dmy, false, 0},
        {"05/03/2024 x", &dmy, false, 0},
        {"05-03-2024", &dmy, false, 0},
        {"13:00 PM", &dmy, false, 0},
        {"abc", &dmy, false, 0},
        {"", &dmy, false, 0},
        {"12", &dmy, false, 0},
    };
    for (const auto &c : cases) {
        // No row expects -999, so a reader that reports success without storing a value is caught.
        TDateTime v = -999;
        EXPECT_EQ(TryStrToDateTime(QString::fromUtf8(c.text), v, *c.fs), c.ok) << c.text;
        if (c.ok) {
            // Day and time may be added up in a different order than in the table, so a few units
            // in the last place are tolerated.
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(StrToDateTime, ReadsBackWhatTheLocalesShortDateWrites)
{
    // The C locale spells the month in its short date; ours stays numeric
    // so that a date shown in an edit can be typed back.
    const TDateTime day = EncodeDate(2019, 6, 30);
    for (const char *name : {"C", "es_CO", "en_US", "de_DE", "fr_FR", "ja_JP"}) {
        const FormatSettings fs = FormatSettings::fromLocale(QLocale(QString::fromLatin1(name)));
        const QString shown = FormatDateTime(fs.shortDateFormat, day, fs);
        TDateTime read = 0;
        EXPECT_TRUE(TryStrToDateTime(shown, read, fs)) << name << ": " << shown.toStdString();
        // An exact comparison is fine here: a date without a time is a whole number, which a
        // double holds without error.
        EXPECT_EQ(read, day) << name << ": " << shown.toStdString();
    }
}

TEST(LocaleSettings, ShortDateHasFourDigitYearsAndReadsBack)
{
    // Pictures as the settings hold them ("/" stands for the separator).
    // The hint is what the date edit's tooltip shows.
    struct Case
    {
        const char *locale;
        const char *picture;
        const char *christmas;
        const char *newYear;
        // The picture with the Spanish letter for the year, so yyyy appears as aaaa. It is the
        // same for locales of other languages.
        const char *hint;
    };
    const Case cases[] = {
        {"es_CO", "dd/mm/yyyy", "24/12/2026", "01/01/2010", "dd/mm/aaaa"}, // Qt: d/MM/yy
        {"es_MX", "dd/mm/yyyy", "24/12/2026", "01/01/2010", "dd/mm/aaaa"}, // Qt: dd/MM/yy
        {"es_ES", "d/m/yyyy", "24/12/2026", "1/1/2010", "d/m/aaaa"},       // Qt: d/M/yy
        {"en_US", "m/d/yyyy", "12/24/2026", "1/1/2010", "m/d/aaaa"},       // Qt: M/d/yy
        {"de_DE", "dd.mm.yyyy", "24.12.2026", "01.01.2010", "dd.mm.aaaa"}, // Qt: dd.MM.yy
        {"fr_FR", "dd/mm/yyyy", "24/12/2026", "01/01/2010", "dd/mm/aaaa"},
        {"en_GB", "dd/mm/yyyy", "24/12/2026", "01/01/2010", "dd/mm/aaaa"},
        {"ja_JP", "yyyy/mm/dd", "2026/12/24", "2010/01/01", "aaaa/mm/dd"},
        {"pt_BR", "dd/mm/yyyy", "24/12/2026", "01/01/2010", "dd/mm/aaaa"},
        {"C", "dd/mm/yyyy", "24/12/2026", "01/01/2010", "dd/mm/aaaa"}, // Qt: d MMM yyyy
    };
    // 24 cannot be a month, so a swap of day and month cannot pass unnoticed. The first of January
    // shows the padding instead: 01/01/2010 under dd/mm/yyyy but 1/1/2010 under d/m/yyyy.
    const TDateTime christmas = EncodeDate(2026, 12, 24);
    const TDateTime newYear = EncodeDate(2010, 1, 1);
    for (const auto &c : cases) {
        const FormatSettings fs = FormatSettings::fromLocale(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(fs.shortDateFormat, QString::fromLatin1(c.picture)) << c.locale;
        EXPECT_EQ(fs.shortDateHint(), QString::fromLatin1(c.hint)) << c.locale;
        for (const auto &[day, shown] : {std::pair{christmas, c.christmas}, std::pair{newYear, c.newYear}}) {
            const QString text = FormatDateTime(fs.shortDateFormat, day, fs);
            EXPECT_EQ(text, QString::fromUtf8(shown)) << c.locale;
            TDateTime read = 0;
            EXPECT_TRUE(TryStrToDateTime(text, read, fs)) << c.locale << ": " << text.toStdString();
            EXPECT_EQ(read, day) << c.locale << ": " << text.toStdString();
        }
    }
}

TEST(LocaleSettings, NamedPicturesKeepTheirYearDigits)
{
    // Only the locale's short date is widened; a picture asked for by name
    // prints what it says.
    const FormatSettings fs = FormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    const TDateTime day = EncodeDate(2026, 12, 24);
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yy"), day, fs), "24/12/26");
    EXPECT_EQ(FormatDateTime(QStringLiteral("yy"), day, fs), "26");
    // ddddd stands for the short date picture of the settings, so it does print the widened year.
    EXPECT_EQ(FormatDateTime(QStringLiteral("ddddd"), day, fs), "24/12/2026");
}

TEST(FormatCurrency, LocaleSymbolGroupingAndPlacement)
{
    struct Case
    {
        const char *locale;
        long double value;
        const char *expected;
    };
    // The minus goes in front of the symbol, not between it and the amount. Rounding comes before
    // grouping, so 999.999 grows a digit and needs a separator: 1.000,00. The locale also sets the
    // number of decimals, and the yen has none.
    const Case cases[] = {
        {"es_CO", 2376360, "$ 2.376.360,00"},
        {"es_CO", -2376360, "-$ 2.376.360,00"},
        {"es_CO", 0.004, "$ 0,00"},
        {"es_CO", -0.004, "$ 0,00"},        // rounds to zero: no sign
        {"es_CO", 1234.565L, "$ 1.234,57"}, // halves away from zero
        {"en_US", 2376360, "$2,376,360.00"},
        {"en_US", -12.5, "-$12.50"},
        {"de_DE", 2376360, "2.376.360,00 \u20ac"},
        {"es_ES", 999.999, "1.000,00 \u20ac"},
        {"ja_JP", 2376360.4, "\uffe52,376,360"}, // no decimals
        {"pt_BR", 2376360, "R$ 2.376.360,00"},
        {"C", 2376360, "2,376,360.00"}, // no symbol
    };
    for (const auto &c : cases) {
        const FormatSettings fs = FormatSettings::fromLocale(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(FormatCurrency(c.value, fs), QString::fromUtf8(c.expected)) << c.locale << " " << static_cast<double>(c.value);
    }
}

TEST(FormatCurrency, UsesTheSettingsInForce)
{
    FormatSettings fs = FormatSettings::invariant();
    fs.currencyString = QStringLiteral("Bs.");
    // The format number holds two choices: odd values put the symbol behind the amount, and 2 and
    // 3 set a blank between them.
    for (const auto &[format, expected] :
         {std::pair{0, "Bs.5.00"}, std::pair{1, "5.00Bs."}, std::pair{2, "Bs. 5.00"}, std::pair{3, "5.00 Bs."}}) {
        fs.currencyFormat = format;
        const ScopedFormatSettings scope(fs);
        EXPECT_EQ(FormatCurrency(5), QString::fromLatin1(expected)) << format;
    }
    // With no decimals the half in 1234.5 is rounded away from zero, giving 1,235.
    fs.currencyDecimals = 0;
    fs.currencyFormat = 0;
    EXPECT_EQ(FormatCurrency(1234.5, fs), "Bs.1,235");
}

// Recorded amounts read the same whatever settings are in force.
TEST(FormatRecordedAmount, ColombianPesosUnderAnySettings)
{
    // These settings differ from the expected text in symbol, decimals and separators, so any use
    // of the settings in force would show.
    FormatSettings other = FormatSettings::invariant();
    other.currencyString = QStringLiteral("Bs.");
    other.currencyDecimals = 0;
    const ScopedFormatSettings scope(other);
    // 37960000.125 has an exact binary form, so it is a true half at the third decimal and must go
    // up to ,13.
    for (const auto &[value, expected] : {std::pair{2310000.0L, "$ 2.310.000,00"}, std::pair{0.0L, "$ 0,00"},
                                          std::pair{-1234.5L, "-$ 1.234,50"}, std::pair{37960000.125L, "$ 37.960.000,13"}})
        EXPECT_EQ(FormatRecordedAmount(value), QString::fromLatin1(expected)) << double(value);
}

TEST(Rounding, RoundTruncIntFrac)
{
    struct Case
    {
        long double value;
        qint64 round, trunc;
    };
    // Round sends halves to the even neighbour, 2.5 to 2 and 3.5 to 4, whereas FormatFloat writes
    // 2.5 as 3 under "0"; the two cannot replace each other. Trunc cuts toward zero, so -2.7 gives
    // -2. The 64-bit limits need the extended type, since a double would turn 9223372036854775807
    // into the next power of two.
    const Case cases[] = {
        {2.5, 2, 2},
        {3.5, 4, 3},
        {-2.5, -2, -2},
        {-3.5, -4, -3},
        {0.5, 0, 0},
        {1.5, 2, 1},
        {2.5000001, 3, 2},
        {-2.7, -3, -2},
        {2.4999999, 2, 2},
        {0, 0, 0},
        {9223372036854775807.0L, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()},
        {-9223372036854775808.0L, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Round(c.value), c.round) << static_cast<double>(c.value);
        EXPECT_EQ(Trunc(c.value), c.trunc) << static_cast<double>(c.value);
    }
    EXPECT_EQ(Int(-2.7L), -2.0L);
    // The fraction keeps the sign of the value, so Int and Frac add up to it again: -2 and -0.75
    // make -2.75.
    EXPECT_EQ(Frac(-2.75L), -0.75L);
    EXPECT_EQ(Frac(2.75L), 0.75L);
    // The first two lie just one beyond each limit, so the range check has to be exact and not
    // merely close.
    for (const long double bad : {9223372036854775808.0L, -9223372036854775809.0L, 1e19L, -1e30L,
                                  std::numeric_limits<long double>::quiet_NaN(), std::numeric_limits<long double>::infinity()}) {
        EXPECT_THROW(Round(bad), EInvalidOp) << static_cast<double>(bad);
        EXPECT_THROW(Trunc(bad), EInvalidOp) << static_cast<double>(bad);
    }
    // The value itself is below two to the 63rd, but its half rounds to the even neighbour, which
    // is exactly that power and no longer fits. The range has to be judged on the rounded result.
    EXPECT_THROW(Round(9223372036854775807.5L), EInvalidOp);
}
