// The calendar routines beside std::chrono year_month_day code doing the
// same calendar work on the same inputs.

#include "library/util/calendar.h"
#include "library/util/datearith.h"
#include "library/util/daycount.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <random>

namespace {

using namespace std::chrono;

constexpr size_t kInputs = 1024;   // a power of two, indexed with a mask
constexpr int kEpochShift = 25569; // 1970-01-01 as a date-time serial

struct Ymd
{
    qint16 y, m, d;
};

// Built once, on the first call, from a fixed seed, so both encoders get the same dates in each
// run. Months go from -3 to 15 and days from 1 to 31 whatever the month, which exercises both the
// month carry and the clamping of the day.
const std::array<Ymd, kInputs> &ymdInputs()
{
    static const auto inputs = [] {
        std::array<Ymd, kInputs> a;
        std::mt19937 rng(42);
        for (auto &v : a)
            v = {qint16(1950 + rng() % 100), qint16(int(rng() % 19) - 3), qint16(1 + rng() % 31)};
        return a;
    }();
    return inputs;
}

// Whole days from 1990 to 2040, in pairs.
const std::array<double, 2 * kInputs> &serialInputs()
{
    // 32874 is 1990-01-01 and the largest offset, 18262, gives 2040-01-01. The two dates of a pair
    // are drawn independently, so the first may be the later one.
    static const auto inputs = [] {
        std::array<double, 2 * kInputs> a;
        std::mt19937 rng(7);
        for (auto &v : a)
            v = 32874 + rng() % 18263;
        return a;
    }();
    return inputs;
}

// The cast drops any time of day; the shift then turns the serial into days since 1970: 32874 -
// 25569 = 7305, which is 1990-01-01.
year_month_day chronoDecode(double serial)
{
    return year_month_day{sys_days{days{static_cast<int>(serial) - kEpochShift}}};
}

double chronoSerial(const year_month_day &v)
{
    return sys_days{v}.time_since_epoch().count() + kEpochShift;
}

// Months normalised into the year and the day clamped to the month's end.
double chronoEncodeForgiving(int y, int m, unsigned d)
{
    // Counting from January lets months outside 1 to 12 carry into the year: for 2000, month 0 is
    // December 1999, -3 is September 1999 and 15 is March 2001.
    const year_month ym = year{y} / January + months{m - 1};
    const unsigned last = unsigned((ym / std::chrono::last).day());
    return chronoSerial(ym / day{std::min(d, last)});
}

// Counts days with 30-day months, both ends included: 2023-01-31 to 2023-02-28 becomes day 30 to
// day 30 one month later, 30 + 1 = 31. The result is negative when fin is well before ini.
int chronoDays360(double ini, double fin)
{
    const year_month_day a = chronoDecode(ini), b = chronoDecode(fin);
    int y1 = int(a.year()), m1 = int(unsigned(a.month())), d1 = int(unsigned(a.day()));
    int y2 = int(b.year()), m2 = int(unsigned(b.month())), d2 = int(unsigned(b.day()));
    const auto lastOf = [](int y, int m) { return int(unsigned((year{y} / month(m) / last).day())); };
    // True when the start is the last day of February and the end is the day before the last of
    // its own February, as in 2023-02-28 to 2024-02-28.
    const bool anniversary = m1 == 2 && m2 == 2 && d1 == lastOf(y1, 2) && d2 + 1 == lastOf(y2, 2);
    const auto endOfMonth = [&](int y, int m, int &d) {
        // The plain y % 4 leap test is enough for the years of the inputs, 1990 to 2040, since
        // 2000 is a leap year.
        if (m == 2 ? d == (y % 4 == 0 ? 29 : 28) : d == 31)
            d = 30;
    };
    int extra = 1;
    // The end moves to the last of February and the inclusive day is dropped, so 2023-02-28 to
    // 2024-02-28 gives exactly 360 and not 361.
    if (anniversary) {
        ++d2;
        extra = 0;
        endOfMonth(y1, m1, d1);
    } else if (m1 != 2) {
        // Otherwise a start in February keeps its day: 2023-02-28 to 2023-03-31 is 30 + (30 - 28)
        // + 1 = 33.
        endOfMonth(y1, m1, d1);
    }
    endOfMonth(y2, m2, d2);
    return 360 * (y2 - y1) + 30 * (m2 - m1) + (d2 - d1) + extra;
}

void BM_EncodeDateC(benchmark::State &state)
{
    const auto &in = ymdInputs();
    size_t i = 0;
    for (auto _ : state) {
        const Ymd &v = in[i++ & (kInputs - 1)];
        benchmark::DoNotOptimize(gnlibre::util::EncodeDateC(v.y, v.m, v.d));
    }
}
BENCHMARK(BM_EncodeDateC);

void BM_EncodeDateC_Chrono(benchmark::State &state)
{
    const auto &in = ymdInputs();
    size_t i = 0;
    for (auto _ : state) {
        const Ymd &v = in[i++ & (kInputs - 1)];
        benchmark::DoNotOptimize(chronoEncodeForgiving(v.y, v.m, unsigned(v.d)));
    }
}
BENCHMARK(BM_EncodeDateC_Chrono);

void BM_DiasEntre_A(benchmark::State &state)
{
    const auto &in = serialInputs();
    const QString type = QStringLiteral("A");
    size_t i = 0;
    for (auto _ : state) {
        // Steps through the pairs (0, 1), (2, 3) up to (2046, 2047), then wraps around.
        const size_t k = 2 * (i++ & (kInputs - 1));
        benchmark::DoNotOptimize(gnlibre::util::DiasEntre(in[k], in[k + 1], type));
    }
}
BENCHMARK(BM_DiasEntre_A);

void BM_DiasEntre_A_Chrono(benchmark::State &state)
{
    const auto &in = serialInputs();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = 2 * (i++ & (kInputs - 1));
        const sys_days a{days{static_cast<int>(in[k]) - kEpochShift}};
        const sys_days b{days{static_cast<int>(in[k + 1]) - kEpochShift}};
        // abs makes the order of the pair irrelevant, and + 1 counts both ends: the same day twice
        // gives 1. The longest span, 18263, fits in a qint16.
        benchmark::DoNotOptimize(static_cast<qint16>(std::chrono::abs(b - a).count() + 1));
    }
}
BENCHMARK(BM_DiasEntre_A_Chrono);

void BM_DiasEntre_C(benchmark::State &state)
{
    const auto &in = serialInputs();
    const QString type = QStringLiteral("C");
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = 2 * (i++ & (kInputs - 1));
        benchmark::DoNotOptimize(gnlibre::util::DiasEntre(in[k], in[k + 1], type));
    }
}
BENCHMARK(BM_DiasEntre_C);

void BM_DiasEntre_C_Chrono(benchmark::State &state)
{
    const auto &in = serialInputs();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = 2 * (i++ & (kInputs - 1));
        benchmark::DoNotOptimize(static_cast<qint16>(chronoDays360(in[k], in[k + 1])));
    }
}
BENCHMARK(BM_DiasEntre_C_Chrono);

void BM_SumaAFecha_M(benchmark::State &state)
{
    const auto &in = serialInputs();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & (2 * kInputs - 1);
        // The offset depends on the index alone, from -18 to 18 months, so the chrono version
        // below adds the same months to the same dates.
        benchmark::DoNotOptimize(gnlibre::util::SumaAFecha(qint16(k % 37) - 18, u'M', in[k], false));
    }
}
BENCHMARK(BM_SumaAFecha_M);

void BM_SumaAFecha_M_Chrono(benchmark::State &state)
{
    const auto &in = serialInputs();
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i++ & (2 * kInputs - 1);
        const year_month_day v = chronoDecode(in[k]);
        // The month may leave 1 to 12 here, from -17 to 30; chronoEncodeForgiving carries it into
        // the year and clamps the day.
        benchmark::DoNotOptimize(
            chronoEncodeForgiving(int(v.year()), int(unsigned(v.month())) + int(k % 37) - 18, unsigned(v.day())));
    }
}
BENCHMARK(BM_SumaAFecha_M_Chrono);

} // namespace
