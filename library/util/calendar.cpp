#include "library/util/calendar.h"

namespace gnlibre::util {

namespace {

struct Ymd
{
    quint16 y, m, d;
};

Ymd decode(rtl::TDateTime value) noexcept
{
    Ymd r;
    rtl::DecodeDate(value, r.y, r.m, r.d);
    return r;
}

} // namespace

quint16 Year(rtl::TDateTime pTDFecha) noexcept
{
    return decode(pTDFecha).y;
}
quint16 Month(rtl::TDateTime pTDFecha) noexcept
{
    return decode(pTDFecha).m;
}
quint16 Day(rtl::TDateTime pTDFecha) noexcept
{
    return decode(pTDFecha).d;
}

rtl::TDateTime EneroPrimero(rtl::TDateTime pDTFecha)
{
    return rtl::EncodeDate(decode(pDTFecha).y, 1, 1);
}

rtl::TDateTime DiciembreUltimo(rtl::TDateTime pDTFecha)
{
    return rtl::EncodeDate(decode(pDTFecha).y, 12, 31);
}

rtl::TDateTime PrimerDiaDelMes(rtl::TDateTime pDTFecha)
{
    const Ymd v = decode(pDTFecha);
    return rtl::EncodeDate(v.y, v.m, 1);
}

rtl::TDateTime UltimoDiaDelMes(rtl::TDateTime pDTFecha)
{
    // Taken from the Gregorian month length directly: going through the
    // forgiving encoder (next month, day 1, minus one day) would clamp
    // 29-31 January 1900 or 2100 to a 29 February those years lack.
    const Ymd v = decode(pDTFecha);
    return rtl::EncodeDate(v.y, v.m, rtl::DaysInMonth(v.y, v.m));
}

rtl::TDateTime encodeDateForgiving(int year, int month, int day)
{
    // Whole years in one step rather than twelve months at a time.
    if (month > 12) {
        const int years = (month - 1) / 12;
        year += years;
        month -= 12 * years;
    } else if (month < 1) {
        const int years = (12 - month) / 12;
        year -= years;
        month += 12 * years;
    }
    // A day from the month's end to 31 is clamped to the end, February's
    // end taken by EsBisiesto; other days are left for the encoder to judge.
    static constexpr quint8 monthEnd[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int end = monthEnd[month - 1] + (month == 2 && EsBisiesto(static_cast<quint16>(year)));
    if (day > end && day <= 31)
        day = end;
    rtl::TDateTime out;
    if (!rtl::TryEncodeDate(year, month, day, out)) [[unlikely]]
        return rtl::EncodeDate(year, month, day); // raises the invalid-date error
    return out;
}

rtl::TDateTime EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia)
{
    return encodeDateForgiving(pSmAno, pSmMes, pSmDia);
}

} // namespace gnlibre::util
