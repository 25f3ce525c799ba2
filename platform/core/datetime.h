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

bool IsLeapYear(int year) noexcept;            // the Gregorian rule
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

// Moves a date by whole calendar months, keeping the time of day; a day
// that the target month does not have becomes its last day. Raises
// EConvertError when the result leaves the years 1 to 9999.
TDateTime IncMonth(TDateTime value, qint64 months);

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

// The calendar arithmetic is inline: the library's date routines call it
// in tight loops.
namespace core::detail {

// Days since 1 January of year 1 (day 0) for a valid Gregorian date, by the
// era-based civil calendar arithmetic; no loops, no tables.
constexpr qint64 daysFromCivil(int y, int m, int d) noexcept
{
    // Years start in March so that the leap day ends the year; y >= 1, so
    // the shifted year is never negative and unsigned division applies.
    const unsigned yy = static_cast<unsigned>(y - (m <= 2));
    const unsigned era = yy / 400;
    const unsigned yoe = yy - era * 400;
    const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Counted from 0000-03-01; 306 days later is 0001-01-01, our day 0.
    return static_cast<qint64>(era) * 146097 + static_cast<qint64>(doe) - 306;
}

// The inverse for a day number of years 1 to 9999 (never negative), by
// Euclidean affine functions: each division is a multiplication and a shift.
inline void civilFromDays(quint32 z, int &y, int &m, int &d) noexcept
{
    const quint32 n1 = 4 * (z + 306) + 3; // days since 0000-03-01, in quarters
    const quint32 century = n1 / 146097;
    const quint32 n2 = (n1 % 146097) | 3; // quarter-days within the century
    const quint64 p2 = 2939745ULL * n2;
    const quint32 yearOfCentury = static_cast<quint32>(p2 >> 32);
    const quint32 dayOfYear = static_cast<quint32>(p2) / 2939745 / 4;
    const quint32 n3 = 2141 * dayOfYear + 197913; // March-based month and day
    const quint32 mm = n3 >> 16;
    const quint32 dd = (n3 & 0xFFFF) / 2141;
    const bool janOrFeb = dayOfYear >= 306;
    y = static_cast<int>(100 * century + yearOfCentury) + janOrFeb;
    m = static_cast<int>(janOrFeb ? mm - 12 : mm);
    d = static_cast<int>(dd) + 1;
}

// Day number of 30 December 1899, the zero of a date-time.
constexpr qint64 kEpoch = daysFromCivil(1899, 12, 30);
static_assert(kEpoch == DateDelta - 1);

// Total milliseconds of a value, rounded to the nearest millisecond.
inline qint64 totalMsecs(TDateTime value) noexcept
{
    const double ms = value * static_cast<double>(MSecsPerDay);
    if (!(ms < 9.0e18 && ms > -9.0e18))
        return 0;
    return static_cast<qint64>(ms >= 0 ? ms + 0.5 : ms - 0.5);
}

// Whole days of a value, counted from 30 December 1899; whole-day values
// (the common case) skip the millisecond rounding.
inline qint64 wholeDays(TDateTime value) noexcept
{
    if (value < 2.0e9 && value > -2.0e9) {
        const auto days = static_cast<qint64>(value);
        if (static_cast<double>(days) == value)
            return days;
    }
    return totalMsecs(value) / MSecsPerDay;
}

constexpr qint64 kLastDay = daysFromCivil(9999, 12, 31);

[[noreturn]] void throwInvalidDate(int year, int month, int day);

} // namespace core::detail

inline bool IsLeapYear(int year) noexcept
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

inline int DaysInMonth(int year, int month) noexcept
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

inline bool TryEncodeDate(int year, int month, int day, TDateTime &out) noexcept
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(core::detail::daysFromCivil(year, month, day) - core::detail::kEpoch);
    return true;
}

inline TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime out;
    if (!TryEncodeDate(year, month, day, out))
        core::detail::throwInvalidDate(year, month, day);
    return out;
}

inline void DecodeDate(TDateTime value, quint16 &year, quint16 &month, quint16 &day) noexcept
{
    const qint64 days = core::detail::wholeDays(value) + core::detail::kEpoch;
    if (days < 0 || days > core::detail::kLastDay) {
        year = month = day = 0;
        return;
    }
    int y, m, d;
    core::detail::civilFromDays(static_cast<quint32>(days), y, m, d);
    year = static_cast<quint16>(y);
    month = static_cast<quint16>(m);
    day = static_cast<quint16>(d);
}

} // namespace rtl
