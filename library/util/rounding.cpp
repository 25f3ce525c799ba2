/*
 * Rounds extended amounts by four independent, stateless methods. Three of them scale the amount,
 * split it into whole and fractional parts, adjust the whole part and scale back; the fourth goes
 * through text and back.
 */
#include "library/util/rounding.h"

#include "library/util/pow10f.h"
#include "platform/core/error.h"
#include "platform/core/format.h"

namespace gnlibre::util {

long double RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez)
{
    const std::optional<float> step = pow10f(pSmPotenciaDiez);
    if (!step)
        throw rtl::EInvalidOp(QStringLiteral("Potencia de diez fuera del rango de -45 a 38 en la función "
                                             "RedondearFloat: %1")
                                  .arg(pSmPotenciaDiez));
    const long double p = *step;
    const long double q = pExNumero / p;
    long double r = rtl::Int(q);
    // Frac keeps the sign of q, so a negative quotient never gets here. 1250 to the step 100 gives
    // 12.5, then 13, then 1300.
    if (rtl::Frac(q) >= 0.5L)
        r += 1;
    return r * p;
}

long double RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo, TTipoRedondeo pTipoRedondeo)
{
    if (pNumeroDeRedondeo == 0)
        throw rtl::EZeroDivide(QStringLiteral("División de punto flotante por cero en la función RedondearValor"));
    const double q = static_cast<double>(pNumeroARedondear / pNumeroDeRedondeo);
    const long double frac = rtl::Frac(q);
    double r = q;
    // The direction is examined just for a positive fraction, so an invalid one goes unnoticed
    // otherwise. 1234 to multiples of 50 gives 24.68: up or nearest returns 1250, down 1200.
    if (frac > 0) {
        const long double whole = rtl::Int(q);
        switch (pTipoRedondeo) {
        case trNormal: r = static_cast<double>(frac >= 0.5L ? whole + 1 : whole); break;
        case trPorArriba: r = static_cast<double>(whole + 1); break;
        case trPorAbajo: r = static_cast<double>(whole); break;
        default:
            throw rtl::Exception(
                QStringLiteral("Tipo de redondeo inválido para la función RedondearValor: %1").arg(int(pTipoRedondeo)));
        }
    }
    return static_cast<long double>(pNumeroDeRedondeo) * r;
}

long double RedondearVenez(long double pExNumero)
{
    long double x = pExNumero;
    const qint64 t = rtl::Trunc(x);
    const long double c = (x - t) * 100;
    // For 1.2346, c is 23.46 and f 0.46; 4.6 rounds to 5, so x becomes 1.24. A fraction of 0.45
    // gives 4.5, which ties to 4 and is not raised.
    const double f = static_cast<double>(rtl::Frac(c));
    // Ties to even, as the platform's Round.
    if (rtl::Round(static_cast<long double>(f) * 10) >= 5)
        x = t + (rtl::Int(c) + 1) / 100;
    const long double y = x * 100;
    // Doubling the fraction yields a whole 1 from one half upwards, with its sign: -1.236 gives
    // -123 - 1, hence -1.24.
    return (rtl::Int(y) + rtl::Int(rtl::Frac(y) * 2)) / 100;
}

long double FormatearFloat(const QString &pStFormato, long double pExNumero)
{
    return rtl::StrToFloat(rtl::FormatFloat(pStFormato, pExNumero));
}

} // namespace gnlibre::util
