#pragma once

// Adding days, weeks, months or years to a date, and hours, minutes,
// seconds or milliseconds to a time of day.

#include "platform/core/datetime.h"

#include <QChar>
#include <QtGlobal>

namespace gnlibre::util {

// Units "D" days, "S" weeks, "M" months, "A"/"Y" years, in either case; the
// month and year units drop the time of day and clamp the day to the end of
// the target month. pBoAjusteUnDia adds one day before the unit is applied.
// Another unit raises rtl::Exception; an impossible result (29 February
// 2100) raises rtl::EConvertError.
rtl::TDateTime SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia);

// As SumaAFecha; with pChTipoCalen "C" the day unit also skips every 31st
// of the span from the working date to the working date plus the amount.
rtl::TDateTime SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia,
                                QChar pChTipoCalen);

// Units "H", "M", "S", "L" (milliseconds), in either case; another unit adds
// nothing. The date part is dropped. A negative amount borrows from the
// higher fields (10:05 minus 10 minutes is 09:55). A result at or past
// 24:00 or before 00:00 raises rtl::EConvertError.
rtl::TDateTime SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo);

} // namespace gnlibre::util
