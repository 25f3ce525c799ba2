#include "library/util/daycount.h"

#include "library/util/calendar.h"
#include "platform/core/error.h"

#include <cmath>
#include <limits>

namespace gnutil {

namespace {

enum class Rule { Plain, Consol };

qint16 toCount(double days, const char *routine)
{
    // Also refuses NaN, which fails both comparisons.
    if (!(days >= std::numeric_limits<qint16>::min() && days <= std::numeric_limits<qint16>::max()))
        throw rtl::Exception(QStringLiteral("El número de días entre las fechas está fuera del rango de -32768 a "
                                            "32767 en la función %1")
                                 .arg(QLatin1String(routine)));
    return static_cast<qint16>(days);
}

bool isLastDayOfMonth(rtl::TDateTime value, quint16 y, quint16 m)
{
    return value == rtl::EncodeDate(y, m, rtl::DaysInMonth(y, m));
}

qint16 commercialDays(rtl::TDateTime ini, rtl::TDateTime fin, Rule rule, const char *routine)
{
    quint16 y1, m1, d1, y2, m2, d2;
    rtl::DecodeDate(ini, y1, m1, d1);
    rtl::DecodeDate(fin, y2, m2, d2);
    if (y1 == 0 || y2 == 0)
        throw rtl::Exception(QStringLiteral("Fecha fuera del rango de los años 1 a 9999 en la función %1")
                                 .arg(QLatin1String(routine)));

    // A February start on its last day up to the day before the last day of
    // the end's February counts whole commercial years.
    const bool anniversary = m1 == 2 && m2 == 2 && isLastDayOfMonth(ini, y1, m1) && isLastDayOfMonth(fin + 1, y2, m2);
    int extra = 1;
    if (anniversary) {
        ++d2;
        extra = 0;
        if (rule == Rule::Plain)
            ValidarLimFecCalCom(y1, m1, d1);
        else
            ValidarLimFecCalComInic(y1, m1, d1);
    } else if (rule == Rule::Plain) {
        if (m1 != 2)
            ValidarLimFecCalCom(y1, m1, d1);
    } else {
        ValidarLimFecCalComInic(y1, m1, d1);
    }
    ValidarLimFecCalCom(y2, m2, d2);
    const int days = 360 * (y2 - y1) + 30 * (m2 - m1) + (d2 - d1) + extra;
    return toCount(days, routine);
}

qint16 daysBetween(rtl::TDateTime ini, rtl::TDateTime fin, const QString &type, Rule rule, const char *routine)
{
    if (type.isEmpty())
        throw rtl::Exception(QStringLiteral("Tipo de calendario vacío en la función %1").arg(QLatin1String(routine)));
    switch (type.front().unicode()) {
    case u'A':
        if (rule == Rule::Plain)
            return toCount(std::trunc(std::fabs(fin - ini)) + 1, routine);
        return toCount(std::trunc(fin - ini + 1), routine);
    case u'C':
        return commercialDays(ini, fin, rule, routine);
    default:
        return 0;
    }
}

} // namespace

qint16 DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario)
{
    return daysBetween(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario, Rule::Plain, "DiasEntre");
}

qint16 DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario)
{
    return daysBetween(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario, Rule::Consol, "DiasEntreConsol");
}

TArrayVar IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der,
                          const rtl::Variant &pVrRango2Izq, const rtl::Variant &pVrRango2Der)
{
    const rtl::Variant &lower = pVrRango1Izq.compare(pVrRango2Izq) > 0 ? pVrRango1Izq : pVrRango2Izq;
    const rtl::Variant &upper = pVrRango1Der.compare(pVrRango2Der) < 0 ? pVrRango1Der : pVrRango2Der;
    if (lower.compare(upper) <= 0)
        return {lower, upper};
    return {rtl::Variant::null(), rtl::Variant::null()};
}

} // namespace gnutil
