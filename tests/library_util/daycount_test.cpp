/*
 * Checks how many days lie between two dates, by the actual calendar and by a commercial one with
 * months of thirty days, and how two ranges of values intersect. DiasEntre and DiasEntreConsol get
 * the same rows side by side, because they agree for most periods and part ways on reversed dates
 * and on some February anniversaries. The count is a 16-bit number, so its limits are tested from
 * both sides, together with the refusal messages. The range test also fixes which operand a bound
 * is taken from, since its variant kind comes with it.
 */
#include "library/util/daycount.h"
#include "platform/core/variant.h"
#include "support.h"

using namespace gnlibre::util;
using testutil::at;
using testutil::date;
using testutil::messageOf;
using testutil::ymd;

TEST(DayCount, ActualAndCommercialDays)
{
    struct Case
    {
        rtl::TDateTime ini, fin;
        // The plain columns belong to DiasEntre and the consol ones to DiasEntreConsol; A is the
        // actual calendar and C the commercial one.
        qint16 plainA, consolA, plainC, consolC;
    };
    // Both ends count, so a date with itself gives 1. From 10 back to 5 March the actual
    // difference is -5: DiasEntre drops the sign and adds one for 6, DiasEntreConsol keeps it for
    // -4. Commercially a 31st counts as day 30, and so does the last day of February when it ends
    // the period: 31 January to 28 February 2023 is 30 + 30 - 30 + 1 = 31. In 2024 the 28th is not
    // the last day, so 1 to 28 February stays 28.
    const Case cases[] = {
        {date(2023, 1, 1), date(2023, 12, 31), 365, 365, 360, 360},
        {date(2023, 1, 1), date(2023, 1, 31), 31, 31, 30, 30},
        {date(2023, 1, 1), date(2023, 1, 30), 30, 30, 30, 30},
        {date(2023, 1, 31), date(2023, 2, 28), 29, 29, 31, 31},
        {date(2023, 2, 1), date(2023, 2, 28), 28, 28, 30, 30},
        {date(2024, 2, 1), date(2024, 2, 28), 28, 28, 28, 28},
        {date(2024, 2, 1), date(2024, 2, 29), 29, 29, 30, 30},
        {date(2023, 3, 5), date(2023, 3, 5), 1, 1, 1, 1},
        {date(2023, 3, 10), date(2023, 3, 5), 6, -4, -4, -4},
        {date(2023, 2, 28), date(2023, 3, 31), 32, 32, 33, 33},
        {date(2023, 3, 31), date(2023, 4, 30), 31, 31, 31, 31},
        {date(2023, 1, 1), date(2023, 3, 1), 60, 60, 61, 61},
        {date(2023, 2, 28), date(2024, 2, 28), 366, 366, 360, 362},
        {date(2016, 2, 29), date(2017, 2, 27), 365, 365, 360, 361},
        {date(2017, 2, 28), date(2018, 2, 27), 365, 365, 360, 362},
        // A time of day: actual days drop the fraction, and the February
        // anniversary case is not met.
        {at(2023, 3, 1, 18, 0), at(2023, 3, 3, 6, 0), 2, 2, 3, 3},
        {at(2023, 3, 3, 6, 0), at(2023, 3, 1, 18, 0), 2, 0, -1, -1},
        {at(2023, 2, 28, 12, 0), date(2024, 2, 28), 365, 365, 361, 361},
        // Widest periods still inside 16 bits.
        {date(2000, 1, 1), date(2089, 9, 16), 32767, 32767, 32296, 32296},
    };
    for (const auto &c : cases) {
        // This local text hides the date helper of the same name inside the loop.
        const std::string at = ymd(c.ini).toStdString() + " .. " + ymd(c.fin).toStdString();
        EXPECT_EQ(DiasEntre(c.ini, c.fin, QStringLiteral("A")), c.plainA) << "DiasEntre A " << at;
        EXPECT_EQ(DiasEntreConsol(c.ini, c.fin, QStringLiteral("A")), c.consolA) << "DiasEntreConsol A " << at;
        EXPECT_EQ(DiasEntre(c.ini, c.fin, QStringLiteral("C")), c.plainC) << "DiasEntre C " << at;
        EXPECT_EQ(DiasEntreConsol(c.ini, c.fin, QStringLiteral("C")), c.consolC) << "DiasEntreConsol C " << at;
    }
}

TEST(DayCount, TheFirstCharacterChoosesTheCalendar)
{
    const rtl::TDateTime ini = date(2023, 1, 1), fin = date(2023, 1, 31);
    // Only the first character is read, and case matters: CA counts as C, while c, a leading space
    // or an unknown letter gives 0 without an error. January is used because its 31 actual and 30
    // commercial days tell the calendars apart.
    const std::pair<const char16_t *, qint16> cases[] = {{u"c", 0},       {u"a", 0},          {u"X", 0},  {u" A", 0},
                                                         {u"Actual", 31}, {u"Comercial", 30}, {u"CA", 30}};
    for (const auto &[type, days] : cases) {
        EXPECT_EQ(DiasEntre(ini, fin, QString::fromUtf16(type)), days) << QString::fromUtf16(type).toStdString();
        EXPECT_EQ(DiasEntreConsol(ini, fin, QString::fromUtf16(type)), days) << QString::fromUtf16(type).toStdString();
    }
}

TEST(DayCount, RefusesAnEmptyCalendarAndCountsPast16Bits)
{
    const rtl::TDateTime ini = date(2023, 1, 1);
    // The dates are valid and equal, so only the missing calendar can cause the refusal. Unlike an
    // unknown letter, an empty text raises an exception.
    EXPECT_EQ(messageOf<rtl::Exception>([&] { DiasEntre(ini, ini, QString()); }),
              QStringLiteral("Tipo de calendario vacío en la función DiasEntre"));
    EXPECT_EQ(messageOf<rtl::Exception>([&] { DiasEntreConsol(ini, ini, QString()); }),
              QStringLiteral("Tipo de calendario vacío en la función DiasEntreConsol"));

    // The placeholder takes the name of the function that was called, so each one must report
    // itself.
    const QString outOfRange =
        QStringLiteral("El número de días entre las fechas está fuera del rango de -32768 a 32767 en la función %1");
    struct Case
    {
        rtl::TDateTime ini, fin;
        const char16_t *type;
    };
    // The century from 1900 is 36525 actual or 36001 commercial days, both too many. A start plus
    // 32767 days is the tightest case: counting both ends makes 32768, one more than fits.
    const Case cases[] = {
        {date(1900, 1, 1), date(2000, 1, 1), u"A"},         {date(2000, 1, 1), date(1900, 1, 1), u"A"},
        {date(2000, 1, 1), date(2000, 1, 1) + 32767, u"A"}, {date(1900, 1, 1), date(2000, 1, 1), u"C"},
        {date(2000, 1, 1), date(1900, 1, 1), u"C"},         {date(1, 1, 1), date(9999, 12, 31), u"C"},
    };
    for (const auto &c : cases) {
        const QString type = QString::fromUtf16(c.type);
        EXPECT_EQ(messageOf<rtl::Exception>([&] { DiasEntre(c.ini, c.fin, type); }), outOfRange.arg(QLatin1String("DiasEntre")))
            << ymd(c.ini).toStdString() << ' ' << ymd(c.fin).toStdString() << ' ' << type.toStdString();
    }
    // The signed count reaches -32768 one day further back than the other.
    const rtl::TDateTime y2k = date(2000, 1, 1);
    // The difference of -32769 plus one is -32768, the lowest value that fits; a day further back
    // gives -32769 and is refused.
    EXPECT_EQ(DiasEntreConsol(y2k, y2k - 32769, QStringLiteral("A")), -32768);
    EXPECT_EQ(messageOf<rtl::Exception>([&] { DiasEntreConsol(y2k, y2k - 32770, QStringLiteral("A")); }),
              outOfRange.arg(QLatin1String("DiasEntreConsol")));
}

TEST(DayCount, IntersectsNumericRanges)
{
    using rtl::Variant;
    struct Case
    {
        Variant a1, a2, b1, b2;
        Variant lower, upper;
    };
    // The result runs from the larger of the two starts to the smaller of the two ends. Ranges
    // that only touch still meet: 1 to 5 with 5 to 9 gives 5 to 5. In the last row the lower bound
    // comes from the second range and the upper from the first, each with its own integer kind.
    const Case cases[] = {
        {1, 10, 5, 20, 5, 10},
        {1, 5, 5, 9, 5, 5},
        {3, 8, 1, 20, 3, 8},
        {5, 20, 1, 10, 5, 10},
        {1.5, 2.5, 2.0, 3.0, 2.0, 2.5},
        {qint16(-10), qint16(-1), qint32(-5), qint32(5), qint32(-5), qint16(-1)},
    };
    for (const auto &c : cases) {
        const TArrayVar r = IntersecRangNum(c.a1, c.a2, c.b1, c.b2);
        EXPECT_TRUE(r[0].identical(c.lower) && r[1].identical(c.upper))
            << c.a1.toString().toStdString() << '-' << c.a2.toString().toStdString() << " with " << c.b1.toString().toStdString()
            << '-' << c.b2.toString().toStdString() << " gave " << r[0].toStringOrEmpty().toStdString() << '-'
            << r[1].toStringOrEmpty().toStdString();
    }
    // On a tie the second range's end is taken, with its own kind.
    const TArrayVar tie = IntersecRangNum(qint16(5), qint16(9), qint32(5), qint32(9));
    EXPECT_EQ(tie[0].type(), Variant::Type::Int32);
    EXPECT_EQ(tie[1].type(), Variant::Type::Int32);

    // Ends compare by the variant ordering: null below every number, a text
    // against a number as numbers.
    const TArrayVar nullLower = IntersecRangNum(Variant::null(), 10, 5, 20);
    EXPECT_TRUE(nullLower[0].identical(Variant(5)) && nullLower[1].identical(Variant(10)));
    // A null end does not act as open upwards. It is the smaller of the two ends, the start 5 lies
    // above it, and the intersection is empty.
    const TArrayVar nullUpper = IntersecRangNum(1, Variant::null(), 5, 20);
    EXPECT_TRUE(nullUpper[0].isNull() && nullUpper[1].isNull());
    // The chosen bound is returned as it was given, so the lower one stays a text. The ends 8 and
    // "20" show the numeric comparison: as texts, "20" would sort first and be taken.
    const TArrayVar text = IntersecRangNum(Variant(u"3"), 8, 1, Variant(u"20"));
    EXPECT_TRUE(text[0].identical(Variant(u"3")) && text[1].identical(Variant(8)));

    // Ranges that do not meet return null at both ends. Neighbours such as 1 to 4 and 5 to 9 count
    // as apart, because the start 5 lies above the end 4. Only the first element names the array
    // type; the others take it from there.
    for (const auto &[a1, a2, b1, b2] : {std::array<int, 4>{1, 4, 5, 9}, {5, 9, 1, 4}, {1, 2, 3, 4}}) {
        const TArrayVar r = IntersecRangNum(a1, a2, b1, b2);
        EXPECT_TRUE(r[0].isNull() && r[1].isNull()) << a1 << '-' << a2 << " with " << b1 << '-' << b2;
    }
}
