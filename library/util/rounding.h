#pragma once

// Rounding of amounts: to a power of ten, to a multiple of a whole unit in
// one of three directions, to hundredths by the raised-threshold rule, and
// to what a number picture shows. Amounts are 80-bit extended numbers.

#include "library/util/types.h"

#include <QString>
#include <QtGlobal>

namespace gnlibre::util {

// To the step 10^k, the step taken as a single-precision value: positive
// amounts half up, negative ones toward zero. k outside -45 to 38 (a step
// that is zero or infinite in single precision) raises rtl::EInvalidOp.
long double RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez);

// To a multiple of N in the given direction; an exact multiple and a
// negative quotient with a fraction come back unrounded. N = 0 raises
// rtl::EZeroDivide.
long double RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo, TTipoRedondeo pTipoRedondeo);

// To hundredths, raising the hundredth when what lies beyond it is more
// than 0.45 of one (positive amounts); negative amounts to the nearest
// hundredth, halves away from zero.
long double RedondearVenez(long double pExNumero);

// Written with the number picture and read back with the locale's reader;
// a picture whose text does not read as a number raises rtl::EConvertError.
long double FormatearFloat(const QString &pStFormato, long double pExNumero);

} // namespace gnlibre::util
