/*
 * Checks that dates survive the trip through their stored text. sqlDateText writes a value down to
 * the millisecond and readSqlDate takes it back; the reader is also tried with looser forms, a
 * null and text that is no date. sqlNowText is judged by reading its text back between two
 * readings of the clock.
 */
#include "server/db/sqlsupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariant>

using qbp::server::db::readSqlDate;
using qbp::server::db::sqlDateText;

TEST(SqlDates, TextAndValueGoBothWays)
{
    // The rows take in the years 1 and 9999, a leap day and small milliseconds: 5 must be written
    // as .005.
    const struct
    {
        int y, m, d, h, n, s, z;
        const char *text;
    } cases[] = {
        {2026, 1, 31, 0, 0, 0, 0, "2026-01-31 00:00:00.000"},      {1899, 12, 30, 23, 59, 59, 999, "1899-12-30 23:59:59.999"},
        {1, 1, 1, 12, 0, 0, 5, "0001-01-01 12:00:00.005"},         {9999, 12, 31, 7, 8, 9, 10, "9999-12-31 07:08:09.010"},
        {2024, 2, 29, 13, 45, 30, 250, "2024-02-29 13:45:30.250"},
    };
    for (const auto &c : cases) {
        const rtl::TDateTime value = rtl::ComposeDateTime(rtl::EncodeDate(c.y, c.m, c.d), rtl::EncodeTime(c.h, c.n, c.s, c.z));
        EXPECT_EQ(sqlDateText(value), QString::fromLatin1(c.text));
        EXPECT_EQ(readSqlDate(QVariant(QString::fromLatin1(c.text))), value) << c.text;
    }
}

TEST(SqlDates, OtherStoredFormsRead)
{
    const rtl::TDateTime day = rtl::EncodeDate(2021, 3, 4);
    const struct
    {
        const char *text;
        rtl::TDateTime value;
    } cases[] = {
        {"2021-03-04", day},
        {"2021-03-04 10:20:30", day + rtl::EncodeTime(10, 20, 30, 0)},
        {" 2021-03-04 10:20:30.400 ", day + rtl::EncodeTime(10, 20, 30, 400)},
        {"2021-03-04 25:00:00", day}, // a time that cannot be keeps the date
    };
    for (const auto &c : cases)
        EXPECT_EQ(readSqlDate(QVariant(QString::fromLatin1(c.text))), c.value) << c.text;
    EXPECT_EQ(readSqlDate(QVariant(QDateTime(QDate(2021, 3, 4), QTime(10, 20, 30, 400)))),
              day + rtl::EncodeTime(10, 20, 30, 400));
    EXPECT_EQ(readSqlDate(QVariant()), 0);
    // A day that cannot be, such as 30 February, throws, while the impossible hour above only
    // falls back to the bare date.
    for (const char *bad : {"2021-02-30 00:00:00.000", "fecha", "2021/03/04"})
        EXPECT_THROW(readSqlDate(QVariant(QString::fromLatin1(bad))), rtl::Exception) << bad;
}

TEST(SqlDates, NowTextIsTheLocalClock)
{
    const rtl::TDateTime before = rtl::Now();
    const QString text = qbp::server::db::sqlNowText();
    const rtl::TDateTime after = rtl::Now();
    const rtl::TDateTime now = readSqlDate(QVariant(text));
    // One millisecond as a fraction of a day: text held to whole milliseconds can read back
    // slightly outside the two clock readings.
    const double ms = 1.0 / 86'400'000;
    EXPECT_GE(now, before - ms) << text.toStdString();
    EXPECT_LE(now, after + ms) << text.toStdString();
}
