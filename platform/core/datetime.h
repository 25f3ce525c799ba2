#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace rtl {

// A date-time is a double counting days since 30 December 1899; the whole
// part is the date and the fraction the time of day. A difference of two
// values is a span in days.
using TDateTime = double;

constexpr qint64 MSecsPerDay = 86'400'000;
constexpr int SecsPerDay = 86'400;
// The platform's day number of 30 December 1899 (1 January of year 1 is day 1).
constexpr qint64 DateDelta = 693'594;

bool IsLeapYear(int year) noexcept;          // the Gregorian rule
int DaysInMonth(int year, int month) noexcept; // 0 for a month outside 1 to 12

// Gregorian dates of years 1 to 9999. EncodeDate raises EConvertError
// ("Fecha inválida: ...") for an impossible date.
bool TryEncodeDate(int year, int month, int day, TDateTime &out) noexcept;
TDateTime EncodeDate(int year, int month, int day);
void DecodeDate(TDateTime value, quint16 &year, quint16 &month, quint16 &day) noexcept;

// Time of day. EncodeTime raises EConvertError ("Hora inválida: ...") unless
// hour < 24, minute < 60, second < 60 and msec < 1000.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &out) noexcept;
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeTime(TDateTime value, quint16 &hour, quint16 &minute, quint16 &second, quint16 &msec) noexcept;

// Date plus time with the platform's sign rule (before 1899 the time is
// subtracted, so the fraction still reads as the time of day).
TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept;

// Whole days and the time of day of a value.
TDateTime DateOf(TDateTime value) noexcept;
TDateTime TimeOf(TDateTime value) noexcept;

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value) noexcept;

// The local clock.
TDateTime Now();
TDateTime Date();

// Bridges to Qt. An invalid QDateTime gives 0.
TDateTime FromQDateTime(const QDateTime &value);
TDateTime FromQDate(const QDate &value);
QDateTime ToQDateTime(TDateTime value);
QDate ToQDate(TDateTime value);

} // namespace rtl
