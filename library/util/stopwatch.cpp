/*
 * Measures time with a small array of start times and writes a span as days, hours, minutes and
 * seconds. Starting and reading both pass through Cronometro, which makes the checks and is where
 * the array is read and written. The text routine works on its two arguments alone and needs no
 * stopwatch.
 */
#include "library/util/stopwatch.h"

#include "platform/core/error.h"

#include <utility>

namespace gnlibre::util {

namespace {

constexpr int kStopwatches = 5;
// Start times of stopwatches 1 to 5, once per loaded library.
rtl::TDateTime gStarts[kStopwatches] = {};

// Plain decimal, a minus sign when negative.
char16_t *appendDecimal(char16_t *p, qint64 value) noexcept
{
    // Negating in unsigned arithmetic also gives the right magnitude for the lowest 64-bit value,
    // which has no positive counterpart.
    quint64 v = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    if (value < 0)
        *p++ = u'-';
    char16_t digits[20];
    int n = 0;
    // Runs at least once, so zero is written as "0"; the digits come out lowest first and are
    // reversed below.
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = digits[--n];
    return p;
}

} // namespace

rtl::TDateTime Cronometro(quint8 pByCronometro, QChar pChAccion)
{
    if (pChAccion != u'I' && pChAccion != u'R')
        throw rtl::Exception(QStringLiteral("Accion inválida para la función Cronometro"));
    if (pByCronometro < 1 || pByCronometro > kStopwatches)
        throw rtl::Exception(QStringLiteral("Número de cronómetro inválido para la función Cronometro: %1 "
                                            "(debe estar entre 1 y %2)")
                                 .arg(pByCronometro)
                                 .arg(kStopwatches));
    // One clock reading serves both the stored start and the returned value, so they are equal.
    const rtl::TDateTime now = rtl::Now();
    rtl::TDateTime &start = gStarts[pByCronometro - 1];
    if (pChAccion == u'I') {
        start = now;
        return now;
    }
    // A stopwatch that was not started still holds zero, so the result is the current date-time
    // itself.
    return now - start;
}

void IniciarCronometro(quint8 pByCronometro)
{
    Cronometro(pByCronometro, u'I');
}

rtl::TDateTime GetTiempoCronometro(quint8 pByCronometro)
{
    return Cronometro(pByCronometro, u'R');
}

QString TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina)
{
    constexpr qint64 msDay = 86'400'000, msHour = 3'600'000, msMinute = 60'000, msSecond = 1'000;
    // Formed in extended precision and truncated, so a span a hair short of
    // a millisecond counts the lower one.
    const long double ms = (static_cast<long double>(pDtHorFina) - static_cast<long double>(pDtHorInic)) * msDay;
    // Keeps the conversion below within the 64-bit range; NaN fails the test too.
    if (!(ms > -9.2e18L && ms < 9.2e18L))
        throw rtl::Exception(QStringLiteral("Intervalo fuera de rango para la función TimeEllapsed"));
    const auto total = static_cast<qint64>(ms);
    // Each division works on what the larger units leave: 90,061,500 ms gives "1D:1H:1M:1S.", and
    // the last 500 ms are dropped.
    const qint64 days = total / msDay;
    const qint64 hours = (total - days * msDay) / msHour;
    const qint64 minutes = (total - days * msDay - hours * msHour) / msMinute;
    const qint64 seconds = (total - days * msDay - hours * msHour - minutes * msMinute) / msSecond;
    // Four components of at most 22 characters: a sign, 19 digits, the unit letter and the
    // separator.
    char16_t text[4 * 22];
    char16_t *p = text;
    for (const auto &[value, unit] : {std::pair{days, u'D'}, {hours, u'H'}, {minutes, u'M'}, {seconds, u'S'}}) {
        p = appendDecimal(p, value);
        *p++ = unit;
        *p++ = unit == u'S' ? u'.' : u':';
    }
    return QString(reinterpret_cast<const QChar *>(text), p - text);
}

} // namespace gnlibre::util
