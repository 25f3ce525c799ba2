/*
 * Checks how date-times are written as ISO text and read back. One reader takes the whole text or
 * refuses it; the other keeps the date when the time behind it cannot be read. The tests walk
 * tables of texts and start the output at -1, a value no accepted row expects, so a reader that
 * writes on refusal is caught.
 */
#include "platform/core/isodate.h"

#include <gtest/gtest.h>

using namespace rtl;

namespace {

// Goes through ComposeDateTime because a plain sum is wrong before day zero, 1899-12-30: for
// 1850-06-01 06:30 the 0.2708 of a day is taken from the date's negative number, not added to it.
TDateTime at(int y, int m, int d, int h = 0, int n = 0, int s = 0, int z = 0)
{
    return ComposeDateTime(EncodeDate(y, m, d), EncodeTime(h, n, s, z));
}

} // namespace

TEST(IsoDate, TheStoredFormReadsBackToTheSameValue)
{
    const struct
    {
        TDateTime value;
        const char *text;
    } cases[] = {
        {at(2026, 1, 31), "2026-01-31 00:00:00.000"},          {at(1899, 12, 30, 23, 59, 59, 999), "1899-12-30 23:59:59.999"},
        {at(1, 1, 1, 12, 0, 0, 5), "0001-01-01 12:00:00.005"}, {at(9999, 12, 31, 7, 8, 9, 10), "9999-12-31 07:08:09.010"},
        {at(1850, 6, 1, 6, 30), "1850-06-01 06:30:00.000"}, // before 1899 the time is subtracted
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isoDateTimeText(c.value), QString::fromLatin1(c.text));
        TDateTime back = -1;
        EXPECT_TRUE(readIsoDateTime(QString::fromLatin1(c.text), back)) << c.text;
        // Exact equality is expected because the text carries the milliseconds, the finest part
        // the value was composed from.
        EXPECT_EQ(back, c.value) << c.text;
    }
}

TEST(IsoDate, ReadsEveryFormTheCallersWriteAndNothingElse)
{
    const TDateTime day = at(2021, 3, 4);
    // A fraction has one to nine digits after a point or a comma and is read as a decimal part, so
    // .4 is 400 ms and .45 is 450 ms.
    const struct
    {
        const char *text;
        bool ok;
        TDateTime value;
    } cases[] = {
        {"2021-03-04", true, day},
        {" 2021-03-04\t", true, day},
        {"2021-03-04 10:20", true, at(2021, 3, 4, 10, 20)},
        {"2021-03-04T10:20:30", true, at(2021, 3, 4, 10, 20, 30)},
        {"2021-03-04 10:20:30.4", true, at(2021, 3, 4, 10, 20, 30, 400)},
        {"2021-03-04 10:20:30,45", true, at(2021, 3, 4, 10, 20, 30, 450)},
        {"2021-03-04 10:20:30.123456", true, at(2021, 3, 4, 10, 20, 30, 123)}, // finer digits dropped
        {"2021-03-04 10:20:30.999999999", true, at(2021, 3, 4, 10, 20, 30, 999)},
        {"2021-03-04 10:20:30.1234567890", false, 0},
        {"2021-03-04 10:20:30.", false, 0},
        {"2021-03-04 10:20:", false, 0},
        {"2021-03-04 10", false, 0},
        {"2021-03-04 24:00", false, 0},
        {"2021-03-04 10:60", false, 0},
        {"2021-03-04 10:20:30+01", false, 0},
        {"2021-03-04x", false, 0},
        {"2021-02-29", false, 0},
        {"0000-01-01", false, 0},
        {"2021/03/04", false, 0},
        {"21-03-04", false, 0},
        {"2021-3-4", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        TDateTime out = -1;
        EXPECT_EQ(readIsoDateTime(QString::fromLatin1(c.text), out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -1) << c.text; // untouched when refused
    }
}

TEST(IsoDate, APrefixKeepsTheDateAndTheTimeItCanRead)
{
    // The date must be whole and valid; what follows decides only the time. With "10:20:30+01" the
    // readable 10:20:30 is kept, while a lone hour leaves midnight.
    const struct
    {
        const char *text;
        bool ok;
        TDateTime value;
    } cases[] = {
        {"2021-03-04 10:20:30.400", true, at(2021, 3, 4, 10, 20, 30, 400)},
        {"2021-03-04 10:20:30+01", true, at(2021, 3, 4, 10, 20, 30)},
        {"2021-03-04 25:00:00", true, at(2021, 3, 4)}, // a time that cannot be keeps the date
        {"2021-03-04 10", true, at(2021, 3, 4)},
        {"2021-03-04xyz", true, at(2021, 3, 4)},
        {"2021-02-30 00:00:00.000", false, 0},
        {"fecha", false, 0},
        {"2021/03/04", false, 0},
    };
    for (const auto &c : cases) {
        TDateTime out = -1;
        EXPECT_EQ(readIsoDatePrefix(QString::fromLatin1(c.text), out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -1) << c.text;
    }
}
