#include "library/util/datearith.h"

#include "library/util/calendar.h"
#include "platform/core/error.h"

namespace gnlibre::util {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void invalidUnit()
{
    throw rtl::Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
}

// 31sts from 1 January of year 0 up to and including the given date: seven a
// year, plus those of the months already past, plus the day itself.
qint64 thirtyFirstsUpTo(int y, int m, int d) noexcept
{
    static constexpr int before[12] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
    return 7LL * y + before[m - 1] + (d == 31 ? 1 : 0);
}

// 31sts among the days first, first + 1, ..., first + count (both ends).
qint64 thirtyFirstsInSpan(rtl::TDateTime first, int count) noexcept
{
    if (count < 0)
        return 0;
    quint16 y1, m1, d1, y2, m2, d2;
    rtl::DecodeDate(first, y1, m1, d1);
    rtl::DecodeDate(first + count, y2, m2, d2);
    if (y1 == 0 || y2 == 0) // outside years 1 to 9999: no calendar to count on
        return 0;
    return thirtyFirstsUpTo(y2, m2, d2) - thirtyFirstsUpTo(y1, m1, d1) + (d1 == 31 ? 1 : 0);
}

// Units are compared without regard to case, for the ASCII letters only.
constexpr char16_t upperAscii(QChar c) noexcept
{
    const char16_t u = c.unicode();
    return u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
}

rtl::TDateTime addToDate(qint16 amount, QChar unit, rtl::TDateTime date, bool addOneDay, bool commercialDays)
{
    if (addOneDay)
        date += 1;
    switch (upperAscii(unit)) {
    case u'D':
        if (commercialDays)
            return date + amount + static_cast<double>(thirtyFirstsInSpan(date, amount));
        return date + amount;
    case u'S': return date + 7 * amount;
    case u'M': {
        quint16 y, m, d;
        rtl::DecodeDate(date, y, m, d);
        return encodeDateForgiving(y, m + amount, d);
    }
    case u'A':
    case u'Y': {
        quint16 y, m, d;
        rtl::DecodeDate(date, y, m, d);
        return encodeDateForgiving(y + amount, m, d);
    }
    default: invalidUnit();
    }
}

} // namespace

rtl::TDateTime SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia)
{
    return addToDate(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, false);
}

rtl::TDateTime SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia,
                                QChar pChTipoCalen)
{
    return addToDate(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, pChTipoCalen == u'C');
}

rtl::TDateTime SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo)
{
    quint16 h, n, s, ms;
    rtl::DecodeTime(pTDTiempo, h, n, s, ms);
    qint64 total = ((h * 60LL + n) * 60 + s) * 1000 + ms;
    switch (upperAscii(pChUnidad)) {
    case u'H': total += pSmCantidad * 3'600'000LL; break;
    case u'M': total += pSmCantidad * 60'000LL; break;
    case u'S': total += pSmCantidad * 1'000LL; break;
    case u'L': total += pSmCantidad; break;
    default: break;
    }
    if (total < 0)
        throw rtl::EConvertError(QStringLiteral("Hora inválida: el resultado de SumaATiempo queda antes de las 00:00"));
    const qint64 hours = total / 3'600'000;
    // Hours are not carried into days: the time encoder refuses hour 24 on.
    return rtl::EncodeTime(static_cast<int>(hours), static_cast<int>(total / 60'000 % 60), static_cast<int>(total / 1000 % 60),
                           static_cast<int>(total % 1000));
}

} // namespace gnlibre::util
