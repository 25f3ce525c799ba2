#pragma once

#include "platform/core/datetime.h"
#include "platform/core/locale.h"

#include <QString>

namespace rtl {

// Number picture: "0" and "#" digit placeholders, the first "." fixes the
// decimal point, any "," turns on grouping by three, "E+"/"E-" scientific,
// quoted literals, up to three ";" sections (positive; negative; zero).
// Rounds on the decimal digits of the value, halves away from zero.
QString FormatFloat(const QString &picture, long double value);
QString FormatFloat(const QString &picture, long double value, const FormatSettings &fs);

// General format: up to 15 significant digits, no grouping, the locale's
// decimal separator; scientific below 0.0001 or past 15 integer digits.
QString FloatToStr(long double value);
QString FloatToStr(long double value, const FormatSettings &fs);

// An amount as money: grouped, with the locale's decimals and currency
// symbol placed by its currency format; a minus sign in front when negative.
QString FormatCurrency(long double value);
QString FormatCurrency(long double value, const FormatSettings &fs);
// An amount as the records and their messages write it, the same whatever
// the machine's locale: "$ 2.310.000,00".
QString FormatRecordedAmount(long double value);

// Date picture: d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes after an
// hour), yy yyyy, h hh, n nn, s ss, z zzz, am/pm a/p ampm, t tt, c, "/" and
// ":" as the locale's separators, quoted literals.
QString FormatDateTime(const QString &picture, TDateTime value);
QString FormatDateTime(const QString &picture, TDateTime value, const FormatSettings &fs);

// The locale's short date, and short date + long time unless the time is 0.
QString DateToStr(TDateTime value);
QString DateTimeToStr(TDateTime value);

// Integer readers: optional sign, decimal digits or hex ("$", "0x", "x"),
// leading blanks skipped. StrToInt raises EConvertError
// ("'<texto>' no es un valor entero válido").
bool TryStrToInt(const QString &text, qint32 &out) noexcept;
bool TryStrToInt64(const QString &text, qint64 &out) noexcept;
qint32 StrToInt(const QString &text);
qint64 StrToInt64(const QString &text);
qint32 StrToIntDef(const QString &text, qint32 defaultValue) noexcept;

// Number reader with the locale's decimal separator (no grouping), optional
// sign and exponent, blanks around it allowed. StrToFloat raises
// EConvertError ("'<texto>' no es un valor numérico válido").
bool TryStrToFloat(const QString &text, long double &out) noexcept;
bool TryStrToFloat(const QString &text, long double &out, const FormatSettings &fs) noexcept;
long double StrToFloat(const QString &text);
long double StrToFloat(const QString &text, const FormatSettings &fs);

// Date reader for the locale's short date in its day/month/year order, with
// an optional time after it (h:n[:s[.z]], am/pm markers), or a time alone.
// A two-digit year falls within 50 years of the current one.
bool TryStrToDateTime(const QString &text, TDateTime &out) noexcept;
bool TryStrToDateTime(const QString &text, TDateTime &out, const FormatSettings &fs) noexcept;

// Round (banker's, as the platform's default rounding mode), Trunc, Int and
// Frac. Round and Trunc raise EInvalidOp outside the 64-bit range.
qint64 Round(long double value);
qint64 Trunc(long double value);
long double Int(long double value) noexcept;
long double Frac(long double value) noexcept;

} // namespace rtl
