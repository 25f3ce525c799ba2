/*
 * Pins down how an amount of some unit is added to a date or to a time of day. Most tests walk a
 * table of rows, call the function with the row's inputs and compare the result with a worked
 * answer, so a new rule is usually a new row. One test instead recomputes the commercial day count
 * by brute force and compares the two. Refused input is checked by exception type and, where the
 * wording matters, by the exact Spanish message. The tests share no state and can run in any
 * order.
 */
#include "library/util/datearith.h"
#include "support.h"

using namespace gnlibre::util;
using testutil::at;
using testutil::date;
using testutil::messageOf;
using testutil::ymd;

namespace {

constexpr QChar kNoCalendar = u'\0'; // marks a plain SumaAFecha row

} // namespace

TEST(DateArithmetic, AddsDaysWeeksMonthsAndYears)
{
    struct Case
    {
        qint16 amount;
        // Upper and lower case mean the same here. D is days, S weeks, M months, and A or Y years:
        // 2 with s takes 1 January to 15 January.
        char16_t unit;
        rtl::TDateTime in;
        // Asks for one more day on top of the amount. One week back from 1 January 2023 is 25
        // December, and the flag makes it the 26th; in the commercial row, 29 January plus 1 plus
        // 1 lands on the 31st, which is skipped to 1 February.
        bool oneDay;
        QChar calendar;
        // Month and year rows expect a bare date even when the input has a time, while day and
        // week rows keep the time.
        rtl::TDateTime out;
    };
    // A day missing from the target month falls back to that month's last day, so 31 January plus
    // one month is 28 or 29 February. In the commercial rows the start day counts too: 0 days from
    // 31 January gives 1 February. From 1 July, 60 days reach 30 August, and the 31 July inside
    // that span pushes the result to 31 August, which is not skipped in turn. Going back from 1
    // February skips nothing, and a lower-case c or an X counts plain days.
    const Case cases[] = {
        {1, u'M', at(2023, 1, 31, 10, 0), false, kNoCalendar, date(2023, 2, 28)},
        {1, u'm', date(2024, 1, 31), false, kNoCalendar, date(2024, 2, 29)},
        {1, u'D', at(2023, 1, 31, 10, 0), false, kNoCalendar, at(2023, 2, 1, 10, 0)},
        {-1, u'd', at(2023, 3, 1, 6, 30), false, kNoCalendar, at(2023, 2, 28, 6, 30)},
        {2, u's', date(2023, 1, 1), false, kNoCalendar, date(2023, 1, 15)},
        {-1, u'S', at(2023, 1, 1, 8, 0), true, kNoCalendar, at(2022, 12, 26, 8, 0)},
        {1, u'A', date(2024, 2, 29), false, kNoCalendar, date(2025, 2, 28)},
        {1, u'Y', date(2024, 2, 29), false, kNoCalendar, date(2025, 2, 28)},
        {4, u'y', at(2024, 2, 29, 12, 0), false, kNoCalendar, date(2028, 2, 29)},
        {-1, u'M', date(2023, 1, 15), false, kNoCalendar, date(2022, 12, 15)},
        {0, u'M', at(2023, 1, 15, 10, 0), false, kNoCalendar, date(2023, 1, 15)},
        {1, u'M', date(2023, 1, 31), true, kNoCalendar, date(2023, 3, 1)},
        {13, u'M', date(2023, 12, 31), false, kNoCalendar, date(2025, 1, 31)},
        {-14, u'M', date(2023, 3, 31), false, kNoCalendar, date(2022, 1, 31)},
        // The widest amounts: no 16-bit wrap of month or year.
        {32767, u'M', date(2023, 12, 15), false, kNoCalendar, date(4754, 7, 15)},
        {-2023, u'A', date(2024, 5, 1), false, kNoCalendar, date(1, 5, 1)},
        // Commercial day count: every 31st of the first span is skipped.
        {1, u'D', date(2023, 1, 30), false, u'C', date(2023, 2, 1)},
        {1, u'D', date(2023, 1, 31), false, u'C', date(2023, 2, 2)},
        {60, u'D', date(2023, 7, 1), false, u'C', date(2023, 8, 31)},
        {-1, u'D', date(2023, 2, 1), false, u'C', date(2023, 1, 31)},
        {1, u'D', date(2023, 1, 30), false, u'c', date(2023, 1, 31)},
        {1, u'D', date(2023, 1, 30), false, u'X', date(2023, 1, 31)},
        {0, u'D', at(2023, 1, 31, 9, 15), false, u'C', at(2023, 2, 1, 9, 15)},
        {1, u'D', date(2023, 1, 29), true, u'C', date(2023, 2, 1)},
        {365, u'D', date(2023, 1, 1), false, u'C', date(2024, 1, 8)},
        // The calendar kind leaves the other units alone.
        {1, u'M', date(2023, 1, 31), false, u'C', date(2023, 2, 28)},
        {1, u'S', date(2023, 1, 25), false, u'C', date(2023, 2, 1)},
    };
    for (const auto &c : cases) {
        // The marker picks the function, so one table serves both. A row with a calendar character
        // goes to the commercial version even when its unit is months or weeks.
        const rtl::TDateTime got = c.calendar == kNoCalendar ? SumaAFecha(c.amount, c.unit, c.in, c.oneDay)
                                                             : SumaAFechaComerc(c.amount, c.unit, c.in, c.oneDay, c.calendar);
        EXPECT_EQ(ymd(got), ymd(c.out)) << c.amount << ' ' << char(c.unit) << ' ' << ymd(c.in).toStdString() << " calendar "
                                        << char(c.calendar.unicode());
    }
}

TEST(DateArithmetic, CommercialDaysMatchAStepByStepCount)
{
    // The 31sts are counted by calendar arithmetic; a walk over the span one
    // day at a time must agree, across month, year and leap-year ends.
    const qint16 amounts[] = {-3, 0, 1, 2, 29, 30, 31, 59, 61, 364, 400};
    // Steps of five days give 148 start dates, from 1 January 2023 to early January 2025, so the
    // spans cross the leap day of 2024.
    for (rtl::TDateTime start = date(2023, 1, 1); start < date(2025, 1, 10); start += 5) {
        for (const qint16 amount : amounts) {
            int skipped = 0;
            // Both ends are included, so a 31st at the start or at the plain end date is counted.
            // For the amount -3 the end lies before the start, the loop body never runs, and a
            // plain subtraction is expected.
            for (rtl::TDateTime day = start; day <= start + amount; day += 1) {
                quint16 y, m, d;
                rtl::DecodeDate(day, y, m, d);
                skipped += d == 31;
            }
            // The skipped days are added once and not searched for further 31sts. Whole-day values
            // are exact in floating point, so plain equality is enough.
            EXPECT_EQ(SumaAFechaComerc(amount, u'D', start, false, u'C'), start + amount + skipped)
                << ymd(start).toStdString() << " + " << amount;
        }
    }
}

TEST(DateArithmetic, RefusesUnknownUnitsAndImpossibleResults)
{
    const QString expected = QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha");
    // The letter h is an hour for SumaATiempo but is refused for dates.
    for (const char16_t unit : {u'X', u'h', u' ', u'\0'}) {
        EXPECT_EQ(messageOf<rtl::Exception>([&] { SumaAFecha(1, unit, date(2023, 1, 1), false); }), expected);
        // The commercial version is expected to report the same text, which names SumaAFecha and
        // not itself.
        EXPECT_EQ(messageOf<rtl::Exception>([&] { SumaAFechaComerc(1, unit, date(2023, 1, 1), false, u'C'); }), expected);
    }
    EXPECT_THROW(SumaAFecha(1, u'M', date(2100, 1, 31), false), rtl::EConvertError);
    EXPECT_THROW(SumaAFecha(76, u'A', date(2024, 2, 29), false), rtl::EConvertError); // 2100-02-29
    // The result would fall in year 10000, past the four-digit years.
    EXPECT_THROW(SumaAFecha(1, u'A', date(9999, 6, 1), false), rtl::EConvertError);
    EXPECT_THROW(SumaAFechaComerc(1, u'M', date(2100, 1, 31), false, u'C'), rtl::EConvertError);
}

TEST(DateArithmetic, AddsToATimeOfDay)
{
    struct Case
    {
        qint16 amount;
        // Here M means minutes, not months, and S seconds, not weeks; H is hours and L
        // milliseconds, in either case.
        char16_t unit;
        rtl::TDateTime in;
        int h, n, s, ms;
    };
    // Overflow in one field carries upward: 45 plus 30 minutes is 75, so 10:45 becomes 11:15. An
    // unknown unit such as X is not an error here, unlike for dates: the time comes back
    // unchanged, without its date.
    const Case cases[] = {
        {30, u'M', rtl::EncodeTime(10, 45, 0, 0), 11, 15, 0, 0},
        {90, u's', rtl::EncodeTime(10, 59, 0, 0), 11, 0, 30, 0},
        {1500, u'L', rtl::EncodeTime(10, 0, 59, 0), 10, 1, 0, 500},
        {-5, u'M', rtl::EncodeTime(10, 30, 0, 0), 10, 25, 0, 0},
        {1, u'X', at(2023, 1, 1, 10, 0), 10, 0, 0, 0},
        {2, u'h', at(2023, 5, 7, 8, 20, 5), 10, 20, 5, 0},
        {0, u'H', rtl::EncodeTime(23, 59, 59, 999), 23, 59, 59, 999},
        {32767, u'l', rtl::EncodeTime(0, 0, 0, 0), 0, 0, 32, 767},
        // Negative amounts borrow from the higher fields.
        {-10, u'M', rtl::EncodeTime(10, 5, 0, 0), 9, 55, 0, 0},
        {-1, u'L', rtl::EncodeTime(10, 0, 0, 0), 9, 59, 59, 999},
        {-61, u'S', rtl::EncodeTime(0, 1, 1, 0), 0, 0, 0, 0},
        {-600, u'm', rtl::EncodeTime(23, 0, 0, 0), 13, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const rtl::TDateTime got = SumaATiempo(c.amount, c.unit, c.in);
        EXPECT_EQ(ymd(got), ymd(rtl::EncodeTime(c.h, c.n, c.s, c.ms))) << c.amount << ' ' << char(c.unit);
        // The whole part of a date-time is its day number, so a value below one shows that a date
        // in the input was dropped.
        EXPECT_LT(got, 1.0) << "no date part";
    }
}

TEST(DateArithmetic, TimeOfDayNeverPassesMidnight)
{
    // These sums land at or past 24:00: 22 plus 3 hours is 25, and one millisecond after
    // 23:59:59.999 is exactly midnight.
    EXPECT_THROW(SumaATiempo(3, u'H', rtl::EncodeTime(22, 0, 0, 0)), rtl::EConvertError);
    EXPECT_THROW(SumaATiempo(1, u'L', rtl::EncodeTime(23, 59, 59, 999)), rtl::EConvertError);
    EXPECT_THROW(SumaATiempo(32767, u'M', rtl::EncodeTime(0, 0, 0, 0)), rtl::EConvertError);
    EXPECT_EQ(messageOf<rtl::EConvertError>([] { SumaATiempo(-10, u'M', rtl::EncodeTime(0, 5, 0, 0)); }),
              QStringLiteral("Hora inválida: el resultado de SumaATiempo queda antes de las 00:00"));
    // The date cannot lend a day: one hour before 00:59 is refused although the input has a date
    // to borrow from.
    EXPECT_THROW(SumaATiempo(-1, u'H', at(2023, 1, 1, 0, 59)), rtl::EConvertError);
}
