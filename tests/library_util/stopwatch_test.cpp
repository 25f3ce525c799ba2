/*
 * Checks the text form of an elapsed time and the numbered stopwatches, which keep their start
 * times between calls. Because that state outlives a single test, the tests use different numbers:
 * 1 and 5 are started, while 2 and 3 must stay unstarted. Readings depend on the real clock, so
 * they are checked against bounds taken before and after and not against fixed values.
 */
#include "library/util/stopwatch.h"
#include "support.h"

#include <cmath>

using namespace gnlibre::util;
using testutil::at;
using testutil::messageOf;

TEST(Stopwatch, TimeEllapsedWritesDaysHoursMinutesSeconds)
{
    const rtl::TDateTime ten = at(2023, 3, 5, 10, 0);
    struct Case
    {
        rtl::TDateTime ini, fin;
        const char16_t *expected;
    };
    // Each part is cut, not rounded, so 2.5 seconds across midnight shows 2S. Going backwards,
    // each nonzero part has its own minus sign: 45000.4375 - 45000.5 is -0.0625 days, or -1.5
    // hours, written as -1H:-30M.
    const Case cases[] = {
        {ten, at(2023, 3, 5, 11, 2, 3, 500), u"0D:1H:2M:3S."},
        {ten, ten, u"0D:0H:0M:0S."},
        {ten, ten + 1 + 2.0 / 24 + 0.5 / 86400, u"1D:2H:0M:0S."},
        {0, 100 + 5.5 / 86400, u"100D:0H:0M:5S."},
        {45000.5, 45000.4375, u"0D:-1H:-30M:0S."}, // 12:00 back to 10:30, exact values
        {ten, ten + 0.999 / 86400, u"0D:0H:0M:0S."},
        {at(2023, 3, 5, 23, 59, 59), at(2023, 3, 6, 0, 0, 1, 500), u"0D:0H:0M:2S."},
        {at(2023, 1, 1, 0, 0), at(2023, 3, 5, 10, 0, 0, 500), u"63D:10H:0M:0S."},
        {at(2023, 3, 5, 10, 0), at(2023, 1, 1, 9, 58, 56, 500), u"-63D:0H:-1M:-3S."},
        // Extended precision: these products fall a hair short of the unit.
        {0, 1.0 / 86400, u"0D:0H:0M:0S."},
        {0, 26.0 / 24, u"1D:1H:59M:59S."},
        {rtl::EncodeDate(1, 1, 1), rtl::EncodeDate(9999, 12, 31), u"3652058D:0H:0M:0S."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TimeEllapsed(c.ini, c.fin), QString::fromUtf16(c.expected)) << c.ini << " .. " << c.fin;
    // Neither a span of 1e300 days nor one that is not a number can be split into whole parts.
    EXPECT_THROW(TimeEllapsed(0, 1e300), rtl::Exception);
    EXPECT_THROW(TimeEllapsed(0, std::nan("")), rtl::Exception);
}

// Stopwatch 2 is never started in this program, so that it reads as the
// current date-time counted from zero.
TEST(Stopwatch, NumberedStopwatchesKeepTheirOwnStart)
{
    // The two clock readings enclose the calls between them, so the start and the unstarted
    // reading must lie within them and the span cannot exceed their distance.
    const rtl::TDateTime before = rtl::Now();
    const rtl::TDateTime started = Cronometro(1, u'I');
    const rtl::TDateTime span = GetTiempoCronometro(1);
    const rtl::TDateTime neverStarted = GetTiempoCronometro(2);
    const rtl::TDateTime after = rtl::Now();

    EXPECT_LE(before, started);
    EXPECT_LE(started, after);
    EXPECT_GE(span, 0.0);
    EXPECT_LE(span, after - before);
    EXPECT_LE(before, neverStarted);
    EXPECT_LE(neverStarted, after);

    // Reading does not restart; starting another stopwatch leaves this one.
    IniciarCronometro(5);
    // R reads the same running span as GetTiempoCronometro, so it cannot be smaller than the
    // earlier reading.
    const rtl::TDateTime again = Cronometro(1, u'R');
    EXPECT_GE(again, span);
    EXPECT_LE(again, rtl::Now() - started);
    EXPECT_GE(Cronometro(5, u'R'), 0.0);
    EXPECT_LE(Cronometro(5, u'R'), rtl::Now() - before);
}

TEST(Stopwatch, RefusesUnknownActionsAndNumbers)
{
    for (const char16_t action : {u'i', u'r', u'X', u' '})
        EXPECT_EQ(messageOf<rtl::Exception>([&] { Cronometro(3, action); }),
                  QStringLiteral("Accion inválida para la función Cronometro"))
            << char(action);
    // A refused "i" stored nothing: stopwatch 3 still reads from zero.
    EXPECT_GE(GetTiempoCronometro(3), rtl::Now() - 1.0 / 86400);

    // 0 and 6 are the neighbours of the valid range, and 255 is the largest value the parameter
    // type holds.
    for (const quint8 n : {quint8(0), quint8(6), quint8(255)}) {
        EXPECT_EQ(messageOf<rtl::Exception>([&] { Cronometro(n, u'I'); }),
                  QStringLiteral("Número de cronómetro inválido para la función Cronometro: %1 (debe estar entre 1 "
                                 "y 5)")
                      .arg(n));
        EXPECT_THROW(IniciarCronometro(n), rtl::Exception);
        EXPECT_THROW(GetTiempoCronometro(n), rtl::Exception);
    }
}
