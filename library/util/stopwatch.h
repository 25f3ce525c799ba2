#pragma once

// Numbered stopwatches and the elapsed-time text.

#include "platform/core/datetime.h"

#include <QChar>
#include <QString>
#include <QtGlobal>

namespace gnlibre::util {

// Five stopwatches numbered 1 to 5, shared by the whole library and all
// zero when it is loaded. "I" stores the current local date-time as the
// start of the stopwatch and returns it; "R" returns the current date-time
// minus that start (a span in days). Another action, or a number outside 1
// to 5, raises rtl::Exception and stores nothing.
rtl::TDateTime Cronometro(quint8 pByCronometro, QChar pChAccion);
void IniciarCronometro(quint8 pByCronometro);
rtl::TDateTime GetTiempoCronometro(quint8 pByCronometro);

// "<d>D:<h>H:<m>M:<s>S." for the span from start to end, every component
// truncated toward zero and carrying the sign of the span.
QString TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina);

} // namespace gnlibre::util
