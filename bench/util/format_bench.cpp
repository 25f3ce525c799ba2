// FormatearNumero and the number-picture formatter beside std::to_chars
// writing the same amounts with the same number of decimals.

#include "library/util/formatting.h"
#include "platform/core/format.h"
#include "platform/core/locale.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <array>
#include <charconv>
#include <random>

namespace {

// Must stay a power of two: the benchmarks wrap their index with kInputs - 1 as a mask.
constexpr size_t kInputs = 1024;

// A fixed seed and a static array give each benchmark here the same amounts, of both signs and
// below a million in size, with the random numbers drawn outside the timed loops once the array
// exists.
const std::array<double, kInputs> &amounts()
{
    static const auto inputs = [] {
        std::array<double, kInputs> a;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> dist(-1e6, 1e6);
        for (auto &v : a)
            v = dist(rng);
        return a;
    }();
    return inputs;
}

void BM_FormatearNumero(benchmark::State &state)
{
    const auto &in = amounts();
    const QString separator = QStringLiteral(".");
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(gnlibre::util::FormatearNumero(in[i++ & (kInputs - 1)], separator, 2));
}
BENCHMARK(BM_FormatearNumero);

void BM_FormatFloat(benchmark::State &state)
{
    // Named so that it lives until the function returns and covers the whole loop; a temporary
    // would end on this line.
    rtl::ScopedFormatSettings scope(rtl::FormatSettings::invariant());
    const auto &in = amounts();
    const QString picture = QStringLiteral("0.00");
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rtl::FormatFloat(picture, in[i++ & (kInputs - 1)]));
}
BENCHMARK(BM_FormatFloat);

void BM_ToChars(benchmark::State &state)
{
    const auto &in = amounts();
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        // The longest text, such as -1000000.00, takes 11 characters, so the 64-byte buffer cannot
        // run out and the error code needs no check.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, in[i++ & (kInputs - 1)], std::chars_format::fixed, 2);
        benchmark::DoNotOptimize(r.ptr);
        // Makes the compiler treat the characters in the buffer as used, not just the end pointer.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ToChars);

// The same, ending in a QString as the routines above do.
void BM_ToChars_QString(benchmark::State &state)
{
    const auto &in = amounts();
    char buffer[64];
    size_t i = 0;
    for (auto _ : state) {
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, in[i++ & (kInputs - 1)], std::chars_format::fixed, 2);
        // to_chars writes no terminating null, so the length comes from the returned pointer.
        benchmark::DoNotOptimize(QString::fromLatin1(buffer, r.ptr - buffer));
    }
}
BENCHMARK(BM_ToChars_QString);

} // namespace
