#pragma once

// Calendar primitives: taking a date apart, first and last days, the
// library's simple leap-year test, the forgiving date encoder and the
// end-of-month day adjustments of the commercial (30/360) calendar.

#include "platform/core/datetime.h"

#include <QtGlobal>

namespace gnlibre::util {

quint16 Year(rtl::TDateTime pTDFecha) noexcept;
quint16 Month(rtl::TDateTime pTDFecha) noexcept;
quint16 Day(rtl::TDateTime pTDFecha) noexcept;

// Whole days: 1 January, 31 December, day 1 and the last day of the month.
rtl::TDateTime EneroPrimero(rtl::TDateTime pDTFecha);
rtl::TDateTime DiciembreUltimo(rtl::TDateTime pDTFecha);
rtl::TDateTime PrimerDiaDelMes(rtl::TDateTime pDTFecha);
rtl::TDateTime UltimoDiaDelMes(rtl::TDateTime pDTFecha);

// Every year divisible by 4, centuries included (1900 and 2100 too).
constexpr bool EsBisiesto(quint16 Year) noexcept
{
    return Year % 4 == 0;
}

// Months outside 1 to 12 move the year; a day past the end of the target
// month is clamped to it (February by EsBisiesto). Raises rtl::EConvertError
// when the date is still impossible (day < 1 or > 31, year outside 1 to
// 9999, 29 February of 1900 or 2100).
rtl::TDateTime EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia);
// The same on wider integers, so that callers adding amounts to a year or a
// month never wrap a 16-bit value.
rtl::TDateTime encodeDateForgiving(int year, int month, int day);

// Commercial end of month: the last day of February (by EsBisiesto) and
// every 31st become 30.
constexpr void ValidarLimFecCalCom(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) noexcept
{
    if (pWoMonth == 2 ? pWoDay == (EsBisiesto(pWoYear) ? 29 : 28) : pWoDay == 31)
        pWoDay = 30;
}

// The same for a start date: only a 31st becomes 30.
constexpr void ValidarLimFecCalComInic(quint16 &, quint16 &, quint16 &pWoDay) noexcept
{
    if (pWoDay == 31)
        pWoDay = 30;
}

} // namespace gnlibre::util
