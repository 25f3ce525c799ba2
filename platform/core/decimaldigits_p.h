#pragma once

#include <QtGlobal>

namespace rtl::core::detail {

constexpr int kPrecision = 18; // significant digits taken from an extended value

// A value as decimal digits: 0.d1d2...dn x 10^exponent, trailing zeros
// dropped; no digits for zero.
struct DecimalDigits
{
    enum Kind : quint8 { Finite, NaN, PosInf, NegInf };
    char digits[kPrecision + 2];
    int count = 0;
    int exponent = 0;
    bool negative = false;
    Kind kind = Finite;

    bool isZero() const noexcept { return count == 0; }
    char at(int i) const noexcept { return i >= 0 && i < count ? digits[i] : '0'; }
};

// The value's first 18 significant digits, correctly rounded.
DecimalDigits toDecimal(long double v) noexcept;
// Keeps the first `keep` digits, halves away from zero.
void roundDigits(DecimalDigits &d, int keep) noexcept;

} // namespace rtl::core::detail
