#include "library/util/formatting.h"

#include "library/util/pow10f.h"
#include "platform/core/error.h"
#include "platform/core/format.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace gnlibre::util {

static_assert(LDBL_MANT_DIG == 64, "extended numbers are the 80-bit x87 format");

namespace {

using uint128 = unsigned __int128;

// Writes the digits of v, at least minDigits of them (zero-filled on the
// left), backwards from end; returns the first character written.
char16_t *writeDigits(char16_t *end, uint128 v, int minDigits) noexcept
{
    char16_t *p = end;
    // 64-bit division for the common range.
    while (v > UINT64_MAX) {
        *--p = static_cast<char16_t>(u'0' + static_cast<int>(v % 10));
        v /= 10;
    }
    auto w = static_cast<quint64>(v);
    do {
        *--p = static_cast<char16_t>(u'0' + static_cast<int>(w % 10));
        w /= 10;
    } while (w);
    while (end - p < minDigits)
        *--p = u'0';
    return p;
}

// The whole part of 0 <= v < 2^63 and what remains, without the rounding
// mode switches that a truncating conversion of an extended number costs:
// added to 2^63, v is rounded to a whole number (one unit is the last bit of
// the 64-bit significand), and the significand then holds 2^63 plus it.
quint64 splitWhole(long double v, long double &rest) noexcept
{
    const long double shifted = v + 0x1p63L;
    quint64 significand;
    std::memcpy(&significand, &shifted, sizeof significand);
    quint64 whole = significand - (quint64(1) << 63);
    long double rounded = shifted - 0x1p63L;
    if (rounded > v) { // rounded up: step back to the truncated value
        --whole;
        rounded -= 1;
    }
    rest = v - rounded;
    return whole;
}

constexpr uint128 exactPow10(int n) noexcept
{
    uint128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

} // namespace

bool EsNumero(const rtl::Variant &pVrNumero)
{
    try {
        (void)pVrNumero.toDouble();
        return true;
    } catch (const rtl::Exception &) { // not a number, or no value
        return false;
    }
}

bool EsFecha(const rtl::Variant &pVrFecha)
{
    try {
        (void)pVrFecha.toDateTime();
        return true;
    } catch (const rtl::EVariantTypeCastError &) {
        return false;
    }
}

QString FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default)
{
    return rtl::FormatFloat(Format, EsNumero(Value) ? Value.toExtended() : Default);
}

QString FStFormatearFlotante(long double PExValFlot)
{
    QString text = rtl::FloatToStr(PExValFlot);
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0)
        text[comma] = u'.';
    return text;
}

QString FormatearNumero(long double pExNumero, const QString &pStSeparador, qint16 pSmDecimales)
{
    if (pSmDecimales > kPow10fMax)
        throw rtl::Exception(QStringLiteral("Número de decimales fuera del rango de 0 a %1 en la función "
                                            "FormatearNumero: %2")
                                 .arg(kPow10fMax)
                                 .arg(pSmDecimales));
    const long double magnitude = std::fabs(pExNumero);
    if (!(magnitude < 0x1p63L))
        (void)rtl::Trunc(pExNumero); // raises the platform's range error
    long double fraction;
    quint64 whole = splitWhole(magnitude, fraction);
    const int n = pSmDecimales > 0 ? pSmDecimales : 0;

    // The fraction scaled by the single-precision 10^n and rounded half away
    // from zero, as the picture "0" does. With fewer than no decimals the
    // scaled fraction stays below 0.1 and nothing is written.
    uint128 decimals = 0;
    if (pSmDecimales >= 0) {
        const long double scaled = fraction * static_cast<long double>(*pow10f(n));
        long double rest;
        if (n <= 18) { // below 10^18: 64-bit integers suffice
            decimals = splitWhole(scaled, rest);
        } else {
            decimals = static_cast<uint128>(scaled);
            rest = scaled - static_cast<long double>(decimals);
        }
        if (rest >= 0.5L)
            ++decimals;
        // A rounding that reaches the next unit carries into the whole part.
        const uint128 unit = exactPow10(n);
        if (decimals >= unit) {
            decimals -= unit;
            ++whole; // cannot overflow: whole < 2^63
        }
    }
    const bool negative = pExNumero < 0 && (whole != 0 || decimals != 0);

    // Sign and up to 19 whole digits; up to 38 decimals.
    char16_t head[24];
    char16_t *const headEnd = head + std::size(head);
    char16_t *headBegin = writeDigits(headEnd, whole, 1);
    if (negative)
        *--headBegin = u'-';
    char16_t tail[40];
    char16_t *const tailEnd = tail + std::size(tail);
    char16_t *const tailBegin = n > 0 ? writeDigits(tailEnd, decimals, n) : tailEnd;

    const qsizetype headSize = headEnd - headBegin, tailSize = tailEnd - tailBegin;
    QString out(headSize + pStSeparador.size() + tailSize, Qt::Uninitialized);
    auto *p = reinterpret_cast<char16_t *>(out.data());
    std::memcpy(p, headBegin, headSize * sizeof(char16_t));
    p += headSize;
    std::memcpy(p, pStSeparador.utf16(), pStSeparador.size() * sizeof(char16_t));
    p += pStSeparador.size();
    std::memcpy(p, tailBegin, tailSize * sizeof(char16_t));
    return out;
}

QString FormatearFecha(rtl::TDateTime pTDFecha, const QString &pStFormato)
{
    QString picture = pStFormato;
    for (QChar &ch : picture)
        if (ch >= u'A' && ch <= u'Z')
            ch = QChar(ch.unicode() + (u'a' - u'A'));
    return rtl::FormatDateTime(picture, pTDFecha);
}

QString CorregirLongitud(qint16 pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                         QChar pChJustificacion)
{
    const qsizetype len = pStCadena.size();
    const qsizetype target = pSmLongitud;
    if (len == target)
        return pStCadena;
    if (len > target) {
        if (target < 0)
            return QString();
        if (pChTruncamiento == u'D')
            return pStCadena.left(target);
        if (pChTruncamiento == u'I')
            return pStCadena.right(target);
        return QString();
    }
    const QString fill(target - len, pChRelleno);
    if (pChJustificacion == u'D')
        return fill + pStCadena;
    if (pChJustificacion == u'I')
        return pStCadena + fill;
    return QString();
}

QString NombreMes(qint16 pSmMes, QChar pChTipo)
{
    static const char16_t *const full[12] = {u"ENERO", u"FEBRERO", u"MARZO",      u"ABRIL",   u"MAYO",      u"JUNIO",
                                             u"JULIO", u"AGOSTO",  u"SEPTIEMBRE", u"OCTUBRE", u"NOVIEMBRE", u"DICIEMBRE"};
    static const char16_t *const shortNames[12] = {u"ENE", u"FEB", u"MAR", u"ABR", u"MAY", u"JUN",
                                                   u"JUL", u"AGO", u"SEP", u"OCT", u"NOV", u"DIC"};
    if (pSmMes < 1 || pSmMes > 12)
        return QString();
    return QString::fromUtf16(pChTipo == u'C' ? full[pSmMes - 1] : shortNames[pSmMes - 1]);
}

} // namespace gnlibre::util
