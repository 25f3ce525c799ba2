// TDtmGnLibre: calendar, date arithmetic, day counting, rounding, formatting
// and stopwatch. The work is done by the routines of library/util.

#include "library/ugnlibre.h"
#include "library/util/calendar.h"
#include "library/util/datearith.h"
#include "library/util/daycount.h"
#include "library/util/formatting.h"
#include "library/util/rounding.h"
#include "library/util/stopwatch.h"

using rtl::TDateTime;

// The full qualification matters in this forward and those below: inside the class a plain Year
// would find the member first, and the method would call itself without end.
quint16 TDtmGnLibre::Year(TDateTime pTDFecha) const
{
    return gnlibre::util::Year(pTDFecha);
}
quint16 TDtmGnLibre::Month(TDateTime pTDFecha) const
{
    return gnlibre::util::Month(pTDFecha);
}
quint16 TDtmGnLibre::Day(TDateTime pTDFecha) const
{
    return gnlibre::util::Day(pTDFecha);
}
TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha) const
{
    return gnlibre::util::EneroPrimero(pDTFecha);
}
TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha) const
{
    return gnlibre::util::DiciembreUltimo(pDTFecha);
}
TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha) const
{
    return gnlibre::util::PrimerDiaDelMes(pDTFecha);
}
TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha) const
{
    return gnlibre::util::UltimoDiaDelMes(pDTFecha);
}
// The parameter hides the method Year within this body, so the name here means the number that was
// passed in.
bool TDtmGnLibre::EsBisiesto(quint16 Year) const
{
    return gnlibre::util::EsBisiesto(Year);
}

// The parts are signed here, while the two ValidarLimFecCalCom methods take unsigned ones, so a
// negative part reaches the routine with its sign.
TDateTime TDtmGnLibre::EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia) const
{
    return gnlibre::util::EncodeDateC(pSmAno, pSmMes, pSmDia);
}

// The three parts are references handed straight through, so a correction made by the routine
// lands in the caller's variables. They must be quint16 variables; a literal or a qint16 does not
// bind.
void TDtmGnLibre::ValidarLimFecCalCom(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) const
{
    gnlibre::util::ValidarLimFecCalCom(pWoYear, pWoMonth, pWoDay);
}

void TDtmGnLibre::ValidarLimFecCalComInic(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) const
{
    gnlibre::util::ValidarLimFecCalComInic(pWoYear, pWoMonth, pWoDay);
}

// The amount is a signed 16-bit number. A wider argument is narrowed before it gets here: 40000
// arrives as -25536, which would move the date the other way.
TDateTime TDtmGnLibre::SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia) const
{
    return gnlibre::util::SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
}

// pChUnidad and pChTipoCalen share a type, so swapping them still compiles; the calendar goes
// last, after the adjustment flag.
TDateTime TDtmGnLibre::SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                                        QChar pChTipoCalen) const
{
    return gnlibre::util::SumaAFechaComerc(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, pChTipoCalen);
}

TDateTime TDtmGnLibre::SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const
{
    return gnlibre::util::SumaATiempo(pSmCantidad, pChUnidad, pTDTiempo);
}

// The result is a 16-bit number and can express at most 32767 days, a little under 90 years.
qint16 TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const
{
    return gnlibre::util::DiasEntre(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario);
}

// Has the same arguments and the same 16-bit limit as DiasEntre; the caller chooses between the
// two by method, not through the calendar text.
qint16 TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const
{
    return gnlibre::util::DiasEntreConsol(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario);
}

// The bounds go in as left and right of the first range, then left and right of the second. All
// four have the same type, so the compiler does not notice a wrong order.
TArrayVar TDtmGnLibre::IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der,
                                       const rtl::Variant &pVrRango2Izq, const rtl::Variant &pVrRango2Der) const
{
    return gnlibre::util::IntersecRangNum(pVrRango1Izq, pVrRango1Der, pVrRango2Izq, pVrRango2Der);
}

// How many digits long double carries depends on the platform: with MSVC it is as wide as double,
// while GCC on x86 gives it 80 bits.
long double TDtmGnLibre::RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez) const
{
    return gnlibre::util::RedondearFloat(pExNumero, pSmPotenciaDiez);
}

long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) const
{
    return gnlibre::util::RedondearValor(pNumeroARedondear, pNumeroDeRedondeo, pTipoRedondeo);
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) const
{
    return gnlibre::util::RedondearVenez(pExNumero);
}

// Gives back a number even though it takes a format text; FormatFloatDef and FormatearNumero are
// the ones that return a string.
long double TDtmGnLibre::FormatearFloat(const QString &pStFormato, long double pExNumero) const
{
    return gnlibre::util::FormatearFloat(pStFormato, pExNumero);
}

bool TDtmGnLibre::EsFecha(const rtl::Variant &pVrFecha) const
{
    return gnlibre::util::EsFecha(pVrFecha);
}
bool TDtmGnLibre::EsNumero(const rtl::Variant &pVrNumero) const
{
    return gnlibre::util::EsNumero(pVrNumero);
}

QString TDtmGnLibre::FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default) const
{
    return gnlibre::util::FormatFloatDef(Format, Value, Default);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) const
{
    return gnlibre::util::FStFormatearFlotante(PExValFlot);
}

QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString &pStSeparador, qint16 pSmDecimales) const
{
    return gnlibre::util::FormatearNumero(pExNumero, pStSeparador, pSmDecimales);
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString &pStFormato) const
{
    return gnlibre::util::FormatearFecha(pTDFecha, pStFormato);
}

// Three QChar arguments follow one another, for truncation, filling and justification. Swapping
// them compiles, so keep this order when calling.
QString TDtmGnLibre::CorregirLongitud(qint16 pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                                      QChar pChJustificacion) const
{
    return gnlibre::util::CorregirLongitud(pSmLongitud, pStCadena, pChTruncamiento, pChRelleno, pChJustificacion);
}

QString TDtmGnLibre::NombreMes(qint16 pSmMes, QChar pChTipo) const
{
    return gnlibre::util::NombreMes(pSmMes, pChTipo);
}

// Passes on the number and the action but nothing of this object, which is why the method can be
// const. Going through a second data module therefore does not give a caller a separate stopwatch.
TDateTime TDtmGnLibre::Cronometro(quint8 pByCronometro, QChar pChAccion) const
{
    return gnlibre::util::Cronometro(pByCronometro, pChAccion);
}

// The number is 8 bits wide, so 0 to 255 are distinct and 256 would arrive as 0.
void TDtmGnLibre::IniciarCronometro(quint8 pByCronometro) const
{
    gnlibre::util::IniciarCronometro(pByCronometro);
}

// Takes the same number that was given to IniciarCronometro.
TDateTime TDtmGnLibre::GetTiempoCronometro(quint8 pByCronometro) const
{
    return gnlibre::util::GetTiempoCronometro(pByCronometro);
}

// Works from the two moments passed in, start first, and needs no stopwatch number.
QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const
{
    return gnlibre::util::TimeEllapsed(pDtHorInic, pDtHorFina);
}
