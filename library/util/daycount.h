#pragma once

// Days of a period in the actual calendar and in the commercial 30/360
// calendar, and the intersection of two numeric ranges.

#include "library/util/types.h"
#include "platform/core/datetime.h"

#include <QString>
#include <QtGlobal>

namespace gnlibre::util {

// The first character of the calendar type chooses the count: "A" actual
// days, "C" commercial days, both ends included; any other character gives
// 0. An empty type, and a count outside -32768 to 32767, raise rtl::Exception.
//
// DiasEntre counts actual days regardless of the order of the dates and
// never adjusts a start in February; DiasEntreConsol counts actual days
// with their sign and adjusts only a start on a 31st.
qint16 DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario);
qint16 DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario);

// (lower, upper) of the intersection, or (null, null) when it is empty. Ends
// compare as variants; on a tie the second range's end is taken.
TArrayVar IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der, const rtl::Variant &pVrRango2Izq,
                          const rtl::Variant &pVrRango2Der);

} // namespace gnlibre::util
