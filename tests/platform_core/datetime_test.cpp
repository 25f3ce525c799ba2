/*
 * Pins down date-times held as a number: the whole part counts days from 1899-12-30 and the
 * fraction is the time of day. Known serials and refused inputs are checked against tables, one
 * loop walks the whole calendar from year 1 to 9999, and month arithmetic is tried at its edges.
 * Values before day zero are built with ComposeDateTime, because adding a time to a negative day
 * would give another moment.
 */
#include "platform/core/datetime.h"
#include "platform/core/error.h"

#include <gtest/gtest.h>

#include <limits>

using namespace rtl;

TEST(DateTime, EncodeDecodeKnownDays)
{
    struct Case
    {
        int y, m, d;
        double serial;
    };
    const Case cases[] = {
        {1899, 12, 30, 0},   {1899, 12, 31, 1},    {1900, 1, 1, 2},    {1899, 12, 29, -1},      {2000, 1, 1, 36526},
        {2023, 3, 5, 44990}, {2024, 2, 29, 45351}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << '-' << c.m << '-' << c.d;
        quint16 y, m, d;
        DecodeDate(c.serial, y, m, d);
        EXPECT_EQ(std::tuple(int(y), int(m), int(d)), std::tuple(c.y, c.m, c.d)) << c.serial;
    }
}

TEST(DateTime, ImpossibleDatesRaise)
{
    // Each row breaks one rule. 1900 is the century case: divisible by 4 but not by 400, so it has
    // no 29 February.
    const int bad[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2023, 4, 31}, {2023, 13, 1}, {2023, 0, 1},
                          {2023, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {2023, 1, 32}};
    for (const auto &b : bad)
        EXPECT_THROW(EncodeDate(b[0], b[1], b[2]), EConvertError) << b[0] << '-' << b[1] << '-' << b[2];
}

TEST(DateTime, TimeOfDay)
{
    const TDateTime t = EncodeTime(14, 7, 9, 45);
    quint16 h, n, s, z;
    // Adding a day number in the tens of thousands costs the fraction its lowest bits, so decoding
    // must still arrive at 45 ms and not 44.
    DecodeTime(EncodeDate(2024, 3, 5) + t, h, n, s, z);
    EXPECT_EQ(std::tuple(int(h), int(n), int(s), int(z)), std::tuple(14, 7, 9, 45));
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
}

TEST(DateTime, BeforeTheEpochTheFractionIsStillTheTime)
{
    // Day -1 at 06:00 is -1.25, not -0.75: the fraction is counted away from zero, and its size
    // alone gives the time.
    const TDateTime v = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
    EXPECT_DOUBLE_EQ(v, -1.25);
    quint16 y, m, d, h, n, s, z;
    DecodeDate(v, y, m, d);
    DecodeTime(v, h, n, s, z);
    EXPECT_EQ(std::tuple(int(y), int(m), int(d), int(h)), std::tuple(1899, 12, 29, 6));
}

TEST(DateTime, DayOfWeekAndQtBridge)
{
    // Days are numbered from Sunday as 1, which makes Saturday 7.
    EXPECT_EQ(DayOfWeek(0), 7);                      // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3); // Tuesday
    const QDateTime q(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    EXPECT_EQ(ToQDateTime(FromQDateTime(q)), q);
    // An invalid QDateTime becomes 0, the same number as midnight of 1899-12-30.
    EXPECT_EQ(FromQDateTime(QDateTime()), 0);
}

TEST(DateTime, EveryDayOfTheRangeRoundTrips)
{
    const double first = EncodeDate(1, 1, 1), last = EncodeDate(9999, 12, 31);
    // Day 0 of January stands for the day before the first, so the first pass also meets the
    // successor test.
    int py = 1, pm = 1, pd = 0;
    for (double serial = first; serial <= last; ++serial) {
        quint16 y, m, d;
        DecodeDate(ComposeDateTime(serial, 0.75), y, m, d); // the time of day never moves the date
        // This alone would let a month end early, as it accepts day 1 of the next month after any
        // day. The EncodeDate check below ties each date to its serial.
        const bool next =
            (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1) || (y == py + 1 && m == 1 && d == 1);
        ASSERT_TRUE(next) << serial;
        ASSERT_EQ(EncodeDate(y, m, d), serial);
        ASSERT_EQ(d <= DaysInMonth(y, m), true);
        py = y, pm = m, pd = d;
    }
    EXPECT_EQ(std::tuple(py, pm, pd), std::tuple(9999, 12, 31));
}

TEST(DateTime, IncMonthTakesTheLastDayWhenTheDayIsMissingAndKeepsTheTime)
{
    // The last row crosses the whole calendar: 119987 months are 9998 years and 11 months, which
    // leads from December 9999 to January of year 1.
    const struct
    {
        int y, m, d, months, ey, em, ed;
    } cases[] = {
        {2018, 5, 31, -3, 2018, 2, 28},   {2020, 5, 31, -3, 2020, 2, 29},    {2022, 1, 15, -4, 2021, 9, 15},
        {2022, 1, 31, 0, 2022, 1, 31},    {2021, 12, 31, 2, 2022, 2, 28},    {2022, 3, 1, -12, 2021, 3, 1},
        {2018, 1, 31, -13, 2016, 12, 31}, {2021, 11, 30, 14, 2023, 1, 30},   {1, 1, 1, 0, 1, 1, 1},
        {1850, 3, 31, -1, 1850, 2, 28},   {9999, 12, 31, -119987, 1, 1, 31},
    };
    const TDateTime time = EncodeTime(10, 30, 0, 0);
    for (const auto &c : cases)
        EXPECT_EQ(IncMonth(ComposeDateTime(EncodeDate(c.y, c.m, c.d), time), c.months),
                  ComposeDateTime(EncodeDate(c.ey, c.em, c.ed), time))
            << c.y << "-" << c.m << "-" << c.d << " " << c.months;
}

TEST(DateTime, IncMonthOutsideTheCalendarRaises)
{
    const struct
    {
        int y, m, months;
    } cases[] = {
        {1, 1, -1}, {9999, 12, 1}, {2024, 6, -2024 * 12}, {2024, 6, 120'000}, {2024, 6, -1'000'000'000},
    };
    for (const auto &c : cases)
        EXPECT_THROW(IncMonth(EncodeDate(c.y, c.m, 1), c.months), EConvertError) << c.y << "-" << c.m << " " << c.months;
    // The smallest 64-bit count must raise too, not wrap round into a valid month while the sum is
    // formed.
    EXPECT_THROW(IncMonth(EncodeDate(2024, 6, 1), std::numeric_limits<qint64>::min()), EConvertError);
}
