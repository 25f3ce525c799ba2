/*
 * Checks the calendar functions with tables of inputs and expected dates: building a date from
 * loose year, month and day numbers, the every-fourth-year leap test, the 30-day commercial month,
 * the first and last days of months and years, and taking a date apart. Each test loops over its
 * table and prints the input or its index on a mismatch, so a new case is normally one more row.
 * Many rows sit on the edges where the simple leap test and the Gregorian calendar disagree.
 */
#include "library/util/calendar.h"
#include "support.h"

using namespace gnlibre::util;
using testutil::at;
using testutil::date;
using testutil::ymd;

TEST(Calendar, EncodeDateCNormalisesMonthsAndClampsDays)
{
    struct Case
    {
        qint16 y, m, d;
        int ey, em, ed;
    };
    // The month is brought into 1..12 first, carrying into the year, and the day is clamped
    // afterwards: month 14 of 2023 is February 2024, so day 31 becomes 29. Month 0 is December of
    // the year before, and -12 is December two years back. For 32767, 32766 / 12 is 2730 with 6
    // left over, hence July 4730.
    const Case cases[] = {
        {2023, 2, 31, 2023, 2, 28},
        {2024, 2, 30, 2024, 2, 29},
        {2024, 2, 29, 2024, 2, 29},
        {2023, 4, 31, 2023, 4, 30},
        {2023, 6, 30, 2023, 6, 30},
        {2023, 9, 31, 2023, 9, 30},
        {2023, 11, 31, 2023, 11, 30},
        {2023, 1, 31, 2023, 1, 31},
        {2023, 2, 27, 2023, 2, 27},
        {2023, 13, 5, 2024, 1, 5},
        {2023, 0, 15, 2022, 12, 15},
        {2023, -1, 10, 2022, 11, 10},
        {2023, 25, 1, 2025, 1, 1},
        {2023, -12, 1, 2021, 12, 1},
        {2023, 24, 1, 2024, 12, 1},
        {2023, -11, 1, 2022, 1, 1},
        {2023, 14, 31, 2024, 2, 29},
        {2000, 2, 31, 2000, 2, 29},
        // The largest month: 2730 years and 7 months on, with no 16-bit wrap.
        {2000, 32767, 1, 4730, 7, 1},
        {9999, 12, 31, 9999, 12, 31},
        {1, 1, 1, 1, 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ymd(EncodeDateC(c.y, c.m, c.d)), ymd(date(c.ey, c.em, c.ed))) << c.y << ' ' << c.m << ' ' << c.d;
}

TEST(Calendar, EncodeDateCRaisesTheInvalidDateErrorForImpossibleDates)
{
    // Days out of 1..31, years out of 1..9999, and 29 February of years that
    // the simple leap test calls leap but the Gregorian rule does not.
    const qint16 bad[][3] = {{2023, 2, 32}, {2023, 6, 32},     {2023, 1, 0},     {2023, 1, -5}, {2100, 2, 30},
                             {1900, 2, 29}, {2200, 3, -1},     {0, 1, 1},        {10000, 1, 1}, {9999, 13, 1},
                             {1, 0, 1},     {2023, -32768, 1}, {32767, 32767, 1}};
    // Clamping stops at 31: 31 February 2023 gives the 28th, but 32 raises. The year range holds
    // after the carry, so month 13 of 9999 (year 10000) and month 0 of year 1 (year 0) raise as
    // well.
    for (const auto &b : bad)
        EXPECT_THROW(EncodeDateC(b[0], b[1], b[2]), rtl::EConvertError) << b[0] << ' ' << b[1] << ' ' << b[2];
}

TEST(Calendar, EsBisiestoCountsEveryFourthYear)
{
    // 1900 and 2100 count as leap here although the Gregorian calendar has no 29 February in them.
    // 0 and 65535 are the ends of the 16-bit range.
    const std::pair<quint16, bool> cases[] = {{2024, true},  {2000, true},  {1900, true}, {2100, true},
                                              {2023, false}, {2022, false}, {0, true},    {65535, false}};
    for (const auto &[year, leap] : cases)
        EXPECT_EQ(EsBisiesto(year), leap) << year;
}

TEST(Calendar, CommercialEndOfMonthAdjustments)
{
    struct Case
    {
        quint16 y, m, d, com, inic;
    };
    // com turns the last day of a month into 30, February included: 28 becomes 30 in 2023 but
    // stays in 2024, where 29 is the last. In 2100 the 28th stays too, since that year counts as
    // leap. inic only lowers 31 to 30 and leaves February as it is.
    const Case cases[] = {
        {2023, 2, 28, 30, 28},  {2024, 2, 28, 28, 28}, {2024, 2, 29, 30, 29}, {2023, 1, 31, 30, 30},
        {2023, 4, 30, 30, 30},  {2100, 2, 28, 28, 28}, {2023, 3, 31, 30, 30}, {2023, 2, 27, 27, 27},
        {2023, 12, 31, 30, 30}, {2023, 6, 15, 15, 15}, {2023, 2, 29, 29, 29},
    };
    for (const auto &c : cases) {
        quint16 y = c.y, m = c.m, d = c.d;
        ValidarLimFecCalCom(y, m, d);
        EXPECT_EQ(std::tuple(y, m, d), std::tuple(c.y, c.m, c.com)) << "ValidarLimFecCalCom " << c.y << ' ' << c.m << ' ' << c.d;
        // The functions change their arguments in place, so the second one needs the original
        // values again.
        y = c.y, m = c.m, d = c.d;
        ValidarLimFecCalComInic(y, m, d);
        EXPECT_EQ(std::tuple(y, m, d), std::tuple(c.y, c.m, c.inic))
            << "ValidarLimFecCalComInic " << c.y << ' ' << c.m << ' ' << c.d;
    }
}

TEST(Calendar, FirstAndLastDaysAreWholeDays)
{
    struct Case
    {
        rtl::TDateTime (*fn)(rtl::TDateTime);
        const char *name;
        rtl::TDateTime in, expected;
    };
    // Inputs with a time of day must come back as midnight, because the comparison is exact.
    // December 9999 has no next month within the valid years, so its last day cannot be found by
    // stepping back from the first of the following month.
    const Case cases[] = {
        {UltimoDiaDelMes, "UltimoDiaDelMes", at(2024, 2, 15, 10, 30), date(2024, 2, 29)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(2023, 1, 31), date(2023, 1, 31)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(2023, 12, 10), date(2023, 12, 31)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(2023, 2, 1), date(2023, 2, 28)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(2023, 4, 30), date(2023, 4, 30)},
        // Late January of a century year that has no 29 February.
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(2100, 1, 30), date(2100, 1, 31)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(1900, 1, 29), date(1900, 1, 31)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(1900, 2, 10), date(1900, 2, 28)},
        {UltimoDiaDelMes, "UltimoDiaDelMes", date(9999, 12, 5), date(9999, 12, 31)},
        {EneroPrimero, "EneroPrimero", at(2023, 6, 15, 18, 0), date(2023, 1, 1)},
        {DiciembreUltimo, "DiciembreUltimo", at(2023, 6, 15, 18, 0), date(2023, 12, 31)},
        {PrimerDiaDelMes, "PrimerDiaDelMes", at(2023, 6, 15, 18, 0), date(2023, 6, 1)},
        {PrimerDiaDelMes, "PrimerDiaDelMes", rtl::ComposeDateTime(date(1899, 12, 29), rtl::EncodeTime(6, 0, 0, 0)),
         date(1899, 12, 1)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(c.in), c.expected) << c.name << ' ' << ymd(c.in).toStdString();
}

TEST(Calendar, YearMonthDayTakeTheDateApart)
{
    // The last case lies before 30 December 1899, day zero of a Delphi TDateTime. There the time
    // adds to the size of a negative number: 29 December at 18:00 is -1.75, and rounding down
    // would give the 28th.
    const rtl::TDateTime cases[] = {at(2023, 6, 15, 23, 59, 59, 999), date(2024, 2, 29), date(1, 1, 1),
                                    rtl::ComposeDateTime(date(1899, 12, 29), rtl::EncodeTime(18, 0, 0, 0))};
    // Matched to cases by position, so both arrays must keep the same length and order.
    const std::tuple<int, int, int> expected[] = {{2023, 6, 15}, {2024, 2, 29}, {1, 1, 1}, {1899, 12, 29}};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(std::tuple(int(Year(cases[i])), int(Month(cases[i])), int(Day(cases[i]))), expected[i]) << i;
}
