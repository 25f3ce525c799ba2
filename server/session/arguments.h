#pragma once

// Checks of the arguments that reach the server's methods and providers:
// each value's kind and range, before any statement runs. A value refused
// raises ERemoteError (BadArguments) whose Spanish message names the
// argument, e.g. "Procesar: valor no válido para el número de meses (elemento 4): ...".

#include "platform/core/datetime.h"
#include "platform/core/variant.h"

#include <QString>

namespace qbp::server::session::argument {

// An integer within [min, max]: any integer kind, or a floating value that
// is finite and whole. Text, dates, Booleans, empty and null are refused.
qint64 integer(const rtl::Variant &value, const QString &where, const QString &what, qint64 min, qint64 max);
qint16 int16(const rtl::Variant &value, const QString &where, const QString &what);
qint32 int32(const rtl::Variant &value, const QString &where, const QString &what);

// A date-time of the calendar's years 1 to 9999: a date, or a finite
// number of days. Text is refused.
rtl::TDateTime date(const rtl::Variant &value, const QString &where, const QString &what);
// True when `value` is a finite date-time of the years 1 to 9999.
bool dateInRange(double value) noexcept;

// Text of at most `maxLength` characters (no limit when negative); empty
// and null read as an empty text when `optional`.
QString text(const rtl::Variant &value, const QString &where, const QString &what, int maxLength, bool optional = false);

// A user, program or variable code: text of at most 255 characters once
// trimmed; returned as sent.
QString code(const rtl::Variant &value, const QString &where, const QString &what, bool optional = false);

// Raises the refusal for `what` with `reason`.
[[noreturn]] void refuse(const QString &where, const QString &what, const QString &reason);

} // namespace qbp::server::session::argument
