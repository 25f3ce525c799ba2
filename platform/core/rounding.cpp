/*
 * Turns extended floats into whole numbers, rounding halves to the even neighbour or cutting the
 * fraction; the 64-bit integer results are range-checked and throw when they do not fit.
 */
#include "platform/core/format.h"

#include "platform/core/error.h"

#include <cmath>

namespace rtl {

namespace {

[[noreturn]] void invalidOp()
{
    throw EInvalidOp(QStringLiteral("Operación de punto flotante no válida"));
}

} // namespace

qint64 Round(long double value)
{
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(value >= -9223372036854775808.0L && value < 9223372036854775808.0L))
        invalidOp();
    long double whole = truncl(value);
    const long double rest = value - whole;
    // 2.5 stays 2, 3.5 becomes 4.
    if (rest > 0.5L || (rest == 0.5L && fmodl(whole, 2.0L) != 0))
        whole += 1;
    else if (rest < -0.5L || (rest == -0.5L && fmodl(whole, 2.0L) != 0))
        whole -= 1;
    // Rounding up can reach 2^63.
    if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
        invalidOp();
    return static_cast<qint64>(whole);
}

qint64 Trunc(long double value)
{
    if (!(value > -9223372036854775809.0L && value < 9223372036854775808.0L))
        invalidOp();
    return static_cast<qint64>(truncl(value));
}

long double Int(long double value) noexcept
{
    return truncl(value);
}

long double Frac(long double value) noexcept
{
    return value - truncl(value);
}

} // namespace rtl
