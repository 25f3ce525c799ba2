#include "platform/core/datetime.h"

#include "platform/core/error.h"

#include <cmath>

namespace rtl {

namespace {

// Days since 1 January of year 1 (day 0) for a valid Gregorian date, by the
// era-based civil calendar arithmetic; no loops, no tables.
constexpr qint64 daysFromCivil(int y, int m, int d) noexcept
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Counted from 0000-03-01; 306 days later is 0001-01-01, our day 0.
    return era * 146097 + static_cast<qint64>(doe) - 306;
}

void civilFromDays(qint64 z, int &y, int &m, int &d) noexcept
{
    z += 306;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

// Day number of 30 December 1899, the zero of a date-time.
constexpr qint64 kEpoch = daysFromCivil(1899, 12, 30);
static_assert(kEpoch == DateDelta - 1);

// Total milliseconds of a value, rounded to the nearest millisecond.
qint64 totalMsecs(TDateTime value) noexcept
{
    const double ms = value * static_cast<double>(MSecsPerDay);
    if (!(std::fabs(ms) < 9.0e18))
        return 0;
    return std::llround(ms);
}

} // namespace

bool IsLeapYear(int year) noexcept
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) noexcept
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime &out) noexcept
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    out = static_cast<double>(daysFromCivil(year, month, day) - kEpoch);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime out;
    if (!TryEncodeDate(year, month, day, out))
        throw EConvertError(QStringLiteral("Fecha inválida: año %1, mes %2, día %3").arg(year).arg(month).arg(day));
    return out;
}

void DecodeDate(TDateTime value, quint16 &year, quint16 &month, quint16 &day) noexcept
{
    const qint64 days = totalMsecs(value) / MSecsPerDay + kEpoch;
    if (days < 0 || days > daysFromCivil(9999, 12, 31)) {
        year = month = day = 0;
        return;
    }
    int y, m, d;
    civilFromDays(days, y, m, d);
    year = static_cast<quint16>(y);
    month = static_cast<quint16>(m);
    day = static_cast<quint16>(d);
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
        throw EConvertError(QStringLiteral("Hora inválida: %1:%2:%3.%4")
                                .arg(hour).arg(minute).arg(second).arg(msec));
    return out;
}

void DecodeTime(TDateTime value, quint16 &hour, quint16 &minute, quint16 &second, quint16 &msec) noexcept
{
    qint64 ms = totalMsecs(value) % MSecsPerDay;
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
    return date < 0 ? date - time : date + time;
}

TDateTime DateOf(TDateTime value) noexcept
{
    return static_cast<double>(totalMsecs(value) / MSecsPerDay);
}

TDateTime TimeOf(TDateTime value) noexcept
{
    qint64 ms = totalMsecs(value) % MSecsPerDay;
    if (ms < 0)
        ms = -ms;
    return static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
}

int DayOfWeek(TDateTime value) noexcept
{
    // 30 December 1899 was a Saturday.
    const qint64 days = totalMsecs(value) / MSecsPerDay;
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
