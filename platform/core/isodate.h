#pragma once

#include "platform/core/datetime.h"

#include <QString>
#include <QStringView>

namespace rtl {

// The one form every date-time is stored and bound in, with its time part:
// "yyyy-MM-dd HH:mm:ss.zzz". Text of this form sorts as the values do.
QString isoDateTimeText(TDateTime value);

// ISO date text: "yyyy-MM-dd", optionally followed by a blank or "T" and
// "HH:mm", optionally ":ss", optionally "." or "," and 1 to 9 digits of the
// second (milliseconds kept, finer digits dropped); blanks around it are
// allowed. False for any other text and for an impossible date or time.
bool readIsoDateTime(QStringView text, TDateTime &out) noexcept;

// Text that starts with an ISO date, as other writers may leave it in a
// database: the date, and the time after it when one can be read in the
// form above; anything after that is ignored, and a time that cannot be
// read leaves midnight. False when the text does not start with a date.
bool readIsoDatePrefix(QStringView text, TDateTime &out) noexcept;

} // namespace rtl
