/*
 * Converts an extended value to 18 decimal digits and rounds such digits further. toDecimal takes
 * the bits apart, estimates the decimal exponent, and scales the mantissa to an 18-digit integer
 * in exact 128-bit arithmetic; values that do not fit there go through printf instead. Both routes
 * end in the same form, 0.d1d2... times a power of ten with trailing zeros trimmed, which
 * roundDigits relies on and keeps.
 */
#include "platform/core/decimaldigits_p.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rtl::core::detail {

namespace {

// toDecimal reads the value byte by byte, as a 64-bit mantissa followed by sign and exponent, so
// another layout would give wrong digits.
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended type");

using u128 = unsigned __int128;

constexpr quint64 kPow10[20] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// Takes n from 0 to 38; 10^38 is the largest power of ten that fits in 128 bits.
u128 pow10u128(int n) noexcept
{
    u128 r = 1;
    while (n >= 19) {
        r *= kPow10[19];
        n -= 19;
    }
    return r * kPow10[n];
}

void trimTrailingZeros(DecimalDigits &d) noexcept
{
    while (d.count > 0 && d.digits[d.count - 1] == '0')
        --d.count;
    // Zero has one form only, with no digits and exponent 0.
    if (d.count == 0)
        d.exponent = 0;
}

// round(mant * 2^exp2 * 10^scale) to the nearest integer, ties to even.
// False when the exact arithmetic does not fit in 128 bits.
bool scaleExact(quint64 mant, int exp2, int scale, quint64 &out) noexcept
{
    if (scale >= 0) {
        if (scale > 19 || exp2 >= 0)
            return false;
        // Cannot overflow: a 64-bit mantissa times at most 10^19 stays below 2^128.
        const u128 p = static_cast<u128>(mant) * kPow10[scale];
        const int sh = -exp2;
        if (sh >= 127)
            return false;
        const u128 q = p >> sh;
        const u128 rem = p & ((static_cast<u128>(1) << sh) - 1);
        const u128 half = static_cast<u128>(1) << (sh - 1);
        if (q >> 64)
            return false;
        quint64 n = static_cast<quint64>(q);
        // A tie goes to the even neighbour: with p = 5 and sh = 1, q is 2 and rem equals half, so
        // 2.5 gives 2.
        if (rem > half || (rem == half && (n & 1)))
            ++n;
        out = n;
        return true;
    }
    const int j = -scale;
    if (j > 38 || exp2 > 63 || exp2 < -60)
        return false;
    const u128 num = exp2 >= 0 ? static_cast<u128>(mant) << exp2 : static_cast<u128>(mant);
    u128 den = pow10u128(j);
    if (exp2 < 0) {
        if (den >> (126 + exp2))
            return false;
        den <<= -exp2;
    }
    // Keeping den below 2^126 leaves room for doubling the remainder in the rounding test below.
    if (den >> 126)
        return false;
    const u128 q = num / den;
    const u128 rem = num % den;
    if (q >> 64)
        return false;
    quint64 n = static_cast<quint64>(q);
    if (2 * rem > den || (2 * rem == den && (n & 1)))
        ++n;
    out = n;
    return true;
}

// The slow exact path for values outside the 128-bit range: glibc prints
// extended values exactly rounded.
void digitsByPrintf(long double v, DecimalDigits &d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17Le", fabsl(v));
    // d.ddddddddddddddddde[+-]x
    int n = 0;
    const char *p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            d.digits[n++] = *p;
    d.count = n;
    // printf puts one digit before the point and this form puts none, hence the 1 added: 1.5
    // prints with e+00 and gets exponent 1.
    d.exponent = (*p == 'e' ? std::atoi(p + 1) : 0) + 1;
}

} // namespace

DecimalDigits toDecimal(long double v) noexcept
{
    DecimalDigits d;
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &v, 10);
    quint64 mant;
    std::memcpy(&mant, bytes, 8);
    const unsigned se = bytes[8] | (unsigned(bytes[9]) << 8);
    d.negative = (se & 0x8000) != 0;
    const int bexp = static_cast<int>(se & 0x7fff);
    if (bexp == 0x7fff) {
        // The shift drops the explicit integer bit; a fraction left over means NaN, none means
        // infinity.
        if ((mant << 1) != 0)
            d.kind = DecimalDigits::NaN;
        else
            d.kind = d.negative ? DecimalDigits::NegInf : DecimalDigits::PosInf;
        return d;
    }
    // Zero keeps its sign but no digits. Leaving here also matters for the leading-zero count
    // below, which is undefined for 0.
    if (mant == 0)
        return d;
    // The mantissa is taken as an integer, hence the extra 63. Subnormals store exponent 0 but
    // scale as if it were 1.
    int exp2 = (bexp == 0 ? 1 : bexp) - 16383 - 63;
    const int lz = __builtin_clzll(mant);
    mant <<= lz;
    exp2 -= lz;

    // floor(log10(2^(exp2+63))): the decimal exponent or one below it.
    const int k = ((exp2 + 63) * 78913) >> 18;
    int scale = (kPrecision - 1) - k;
    quint64 n = 0;
    bool ok = scaleExact(mant, exp2, scale, n);
    if (ok && n >= kPow10[kPrecision]) {
        // The estimate was one too low. Scaling again from the mantissa avoids rounding twice: 12
        // gives k = 0 and n = 1.2 x 10^18, then scale 16 and n = 1.2 x 10^17.
        --scale;
        ok = scaleExact(mant, exp2, scale, n);
    }
    if (!ok) {
        digitsByPrintf(v, d);
        trimTrailingZeros(d);
        return d;
    }
    if (n >= kPow10[kPrecision]) { // rounded up to 10^18
        n /= 10;
        --scale;
    }
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    // Fills two digits at a time from the right, which needs kPrecision to be even.
    for (int i = kPrecision - 2; i >= 0; i -= 2) {
        const unsigned pair = static_cast<unsigned>(n % 100);
        n /= 100;
        d.digits[i] = kPairs[2 * pair];
        d.digits[i + 1] = kPairs[2 * pair + 1];
    }
    d.count = kPrecision;
    // n is the value times 10^scale, so for 12 the exponent is 18 - 16 = 2, read as 0.12 x 10^2.
    d.exponent = kPrecision - scale;
    trimTrailingZeros(d);
    return d;
}

void roundDigits(DecimalDigits &d, int keep) noexcept
{
    if (keep >= d.count)
        return;
    if (keep < 0) {
        d.count = 0;
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[keep] >= '5';
    d.count = keep;
    if (up) {
        // The carry runs left over nines, which drop off as trailing zeros: 1996 kept to 3 digits
        // becomes 2. If all kept digits are nines, or none is kept, a single 1 remains and the
        // exponent grows by one.
        int i = keep - 1;
        while (i >= 0 && d.digits[i] == '9')
            --i;
        if (i < 0) {
            d.digits[0] = '1';
            d.count = 1;
            ++d.exponent;
            return;
        }
        ++d.digits[i];
        d.count = i + 1;
    }
    trimTrailingZeros(d);
}

} // namespace rtl::core::detail
