/*
 * Counts the days of a period, by subtracting the dates or on the 30/360 commercial calendar, and
 * intersects two variant ranges. The two counting functions read the calendar letter first. For
 * actual days each does its own arithmetic; for commercial days both hand over to one routine and
 * differ just in the rule for adjusting the start. Counts are formed in a wider type and checked
 * before they are narrowed to 16 bits.
 */
#include "library/util/daycount.h"

#include "library/util/calendar.h"
#include "platform/core/error.h"

#include <cmath>
#include <limits>

namespace gnlibre::util {

namespace {

enum class Rule { Plain, Consol };

// The error paths are kept out of line, so that the counts themselves need
// no stack frame.
[[noreturn, gnu::cold, gnu::noinline]] void outOfRange(const char *routine)
{
    throw rtl::Exception(QStringLiteral("El número de días entre las fechas está fuera del rango de -32768 a "
                                        "32767 en la función %1")
                             .arg(QLatin1String(routine)));
}

[[noreturn, gnu::cold, gnu::noinline]] void emptyCalendar(const char *routine)
{
    throw rtl::Exception(QStringLiteral("Tipo de calendario vacío en la función %1").arg(QLatin1String(routine)));
}

[[noreturn, gnu::cold, gnu::noinline]] void outsideCalendar(const char *routine)
{
    throw rtl::Exception(
        QStringLiteral("Fecha fuera del rango de los años 1 a 9999 en la función %1").arg(QLatin1String(routine)));
}

char16_t calendarOf(const QString &type, const char *routine)
{
    // Must come first, since front() requires a non-empty text.
    if (type.isEmpty())
        emptyCalendar(routine);
    return type.front().unicode();
}

// Exact comparison with midnight of the last day, so a value that carries a time of day does not
// match.
bool isLastDayOfMonth(rtl::TDateTime value, quint16 y, quint16 m)
{
    return value == rtl::EncodeDate(y, m, rtl::DaysInMonth(y, m));
}

// Out of line, so that the actual-day count needs no stack frame.
[[gnu::noinline]] qint16 commercialDays(rtl::TDateTime ini, rtl::TDateTime fin, Rule rule, const char *routine)
{
    quint16 y1, m1, d1, y2, m2, d2;
    rtl::DecodeDate(ini, y1, m1, d1);
    rtl::DecodeDate(fin, y2, m2, d2);
    // Year 0 marks a date that could not be decoded; it is stopped here, before the month lengths
    // and the arithmetic use it.
    if (y1 == 0 || y2 == 0)
        outsideCalendar(routine);

    // A February start on its last day up to the day before the last day of
    // the end's February counts whole commercial years.
    const bool anniversary = m1 == 2 && m2 == 2 && isLastDayOfMonth(ini, y1, m1) && isLastDayOfMonth(fin + 1, y2, m2);
    int extra = 1;
    if (anniversary) {
        // Moves the end onto the last day of its February (27 February 2023 becomes day 28). That
        // step already counts the end, so extra drops to 0.
        ++d2;
        extra = 0;
        if (rule == Rule::Plain)
            ValidarLimFecCalCom(y1, m1, d1);
        else
            ValidarLimFecCalComInic(y1, m1, d1);
    } else if (rule == Rule::Plain) {
        // Under the plain rule a February start keeps its own day, 28 or 29.
        if (m1 != 2)
            ValidarLimFecCalCom(y1, m1, d1);
    } else {
        ValidarLimFecCalComInic(y1, m1, d1);
    }
    ValidarLimFecCalCom(y2, m2, d2);
    // With days 15 and 14 left unadjusted, 15 January to 14 March of one year gives 30 * 2 - 1 + 1
    // = 60.
    const int days = 360 * (y2 - y1) + 30 * (m2 - m1) + (d2 - d1) + extra;
    if (days < std::numeric_limits<qint16>::min() || days > std::numeric_limits<qint16>::max())
        outOfRange(routine);
    return static_cast<qint16>(days);
}

} // namespace

qint16 DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario)
{
    switch (calendarOf(pStTipoDeCalentario, "DiasEntre")) {
    case u'A': {
        // Whole days of the span whatever the order, plus one.
        const double span = std::fabs(pDTFechaFin - pDTFechaIni);
        // The limit leaves room for the added day: 32766.9 truncates to 32766 and gives 32767.
        if (!(span < std::numeric_limits<qint16>::max())) // NaN fails too
            outOfRange("DiasEntre");
        return static_cast<qint16>(static_cast<int>(span) + 1);
    }
    case u'C': return commercialDays(pDTFechaIni, pDTFechaFin, Rule::Plain, "DiasEntre");
    default: return 0;
    }
}

qint16 DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario)
{
    switch (calendarOf(pStTipoDeCalentario, "DiasEntreConsol")) {
    case u'A': {
        // The signed span plus one, truncated toward zero.
        const double days = pDTFechaFin - pDTFechaIni + 1;
        // The bounds are one wider than the type because the cast truncates: -32768.5 still
        // becomes -32768. An end one day before the start gives 0, where DiasEntre gives 2.
        if (!(days > std::numeric_limits<qint16>::min() - 1.0 && days < std::numeric_limits<qint16>::max() + 1.0))
            outOfRange("DiasEntreConsol");
        return static_cast<qint16>(days);
    }
    case u'C': return commercialDays(pDTFechaIni, pDTFechaFin, Rule::Consol, "DiasEntreConsol");
    default: return 0;
    }
}

TArrayVar IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der, const rtl::Variant &pVrRango2Izq,
                          const rtl::Variant &pVrRango2Der)
{
    const rtl::Variant &lower = pVrRango1Izq.compare(pVrRango2Izq) > 0 ? pVrRango1Izq : pVrRango2Izq;
    const rtl::Variant &upper = pVrRango1Der.compare(pVrRango2Der) < 0 ? pVrRango1Der : pVrRango2Der;
    // Ranges that touch still intersect: 1 to 5 and 5 to 8 give (5, 5), while 1 to 3 and 5 to 8
    // leave lower 5 above upper 3.
    if (lower.compare(upper) <= 0)
        return {lower, upper};
    return {rtl::Variant::null(), rtl::Variant::null()};
}

} // namespace gnlibre::util
