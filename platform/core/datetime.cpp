/*
 * Turns dates and times into a single double and back, and bridges that double to Qt. The date and
 * the time of a value both come from its rounded millisecond count, so they agree at midnight.
 * Composing and splitting share one sign rule: the size of the fraction is the time of day, even
 * in a negative value. Range checks come before any arithmetic.
 */
#include "platform/core/datetime.h"

#include "platform/core/error.h"

#include <algorithm>
#include <cmath>

namespace rtl {

void core::detail::throwInvalidDate(int year, int month, int day)
{
    throw EConvertError(QStringLiteral("Fecha inválida: año %1, mes %2, día %3").arg(year).arg(month).arg(day));
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime &out) noexcept
{
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 || msec < 0 || msec >= 1000)
        return false;
    const qint64 ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
    out = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime out;
    if (!TryEncodeTime(hour, minute, second, msec, out))
        throw EConvertError(QStringLiteral("Hora inválida: %1:%2:%3.%4").arg(hour).arg(minute).arg(second).arg(msec));
    return out;
}

void DecodeTime(TDateTime value, quint16 &hour, quint16 &minute, quint16 &second, quint16 &msec) noexcept
{
    // The remainder takes the sign of the value, so it is turned positive: -1.25 leaves
    // -21,600,000 ms and reads as 06:00.
    qint64 ms = core::detail::totalMsecs(value) % MSecsPerDay;
    if (ms < 0)
        ms = -ms;
    msec = static_cast<quint16>(ms % 1000);
    ms /= 1000;
    second = static_cast<quint16>(ms % 60);
    ms /= 60;
    minute = static_cast<quint16>(ms % 60);
    hour = static_cast<quint16>(ms / 60);
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) noexcept
{
    // Date -2 with time 0.25 gives -2.25; adding would give -1.75, which reads as day -1 at 18:00.
    return date < 0 ? date - time : date + time;
}

TDateTime DateOf(TDateTime value) noexcept
{
    return static_cast<double>(core::detail::wholeDays(value));
}

TDateTime TimeOf(TDateTime value) noexcept
{
    qint64 ms = core::detail::totalMsecs(value) % MSecsPerDay;
    if (ms < 0)
        ms = -ms;
    return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

TDateTime IncMonth(TDateTime value, qint64 months)
{
    quint16 y, m, d;
    // A value outside the supported years decodes to zeros, and its day 0 makes the call throw
    // whatever the shift.
    DecodeDate(value, y, m, d);
    // Beyond ten thousand years either way no date is left to land on.
    const qint64 total = qint64(y) * 12 + (m - 1) + std::clamp<qint64>(months, -120'000, 120'000);
    // Rounds down for a negative total too, which keeps the month within 1 to 12. 31 January 2024
    // plus one month gives total 24289, so year 2024 and month 2, and the day drops to 29.
    const qint64 year = total >= 0 ? total / 12 : (total - 11) / 12;
    const int month = int(total - year * 12) + 1;
    if (year < 1 || year > 9999)
        core::detail::throwInvalidDate(int(year), month, d);
    const int day = qMin<int>(d, DaysInMonth(int(year), month));
    return ComposeDateTime(EncodeDate(int(year), month, day), TimeOf(value));
}

int DayOfWeek(TDateTime value) noexcept
{
    // 30 December 1899 was a Saturday.
    const qint64 days = core::detail::wholeDays(value);
    // Day 0 gives 6 + 1 = 7. The added 7 keeps the remainder positive for earlier days: day -1
    // gives 5 + 1 = 6, Friday.
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

TDateTime FromQDate(const QDate &value)
{
    if (!value.isValid())
        return 0;
    TDateTime out = 0;
    TryEncodeDate(value.year(), value.month(), value.day(), out);
    return out;
}

TDateTime FromQDateTime(const QDateTime &value)
{
    if (!value.isValid())
        return 0;
    const QTime t = value.time();
    TDateTime time = 0;
    TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), time);
    return ComposeDateTime(FromQDate(value.date()), time);
}

QDate ToQDate(TDateTime value)
{
    quint16 y, m, d;
    DecodeDate(value, y, m, d);
    // Year 0 is how DecodeDate marks a value out of range; it becomes an invalid QDate.
    return y ? QDate(y, m, d) : QDate();
}

QDateTime ToQDateTime(TDateTime value)
{
    quint16 h, n, s, z;
    DecodeTime(value, h, n, s, z);
    return QDateTime(ToQDate(value), QTime(h, n, s, z));
}

TDateTime Now()
{
    return FromQDateTime(QDateTime::currentDateTime());
}

TDateTime Date()
{
    return FromQDate(QDate::currentDate());
}

} // namespace rtl
