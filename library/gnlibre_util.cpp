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

// This and the methods below only pass their arguments on to gnutil and use none of the run state,
// so they can be called before InicLog.
quint16 TDtmGnLibre::Year(TDateTime pTDFecha) const { return gnutil::Year(pTDFecha); }
quint16 TDtmGnLibre::Month(TDateTime pTDFecha) const { return gnutil::Month(pTDFecha); }
quint16 TDtmGnLibre::Day(TDateTime pTDFecha) const { return gnutil::Day(pTDFecha); }
TDateTime TDtmGnLibre::EneroPrimero(TDateTime pDTFecha) const { return gnutil::EneroPrimero(pDTFecha); }
TDateTime TDtmGnLibre::DiciembreUltimo(TDateTime pDTFecha) const { return gnutil::DiciembreUltimo(pDTFecha); }
TDateTime TDtmGnLibre::PrimerDiaDelMes(TDateTime pDTFecha) const { return gnutil::PrimerDiaDelMes(pDTFecha); }
TDateTime TDtmGnLibre::UltimoDiaDelMes(TDateTime pDTFecha) const { return gnutil::UltimoDiaDelMes(pDTFecha); }
// Inside this body Year is the parameter and hides the method of the same name.
bool TDtmGnLibre::EsBisiesto(quint16 Year) const { return gnutil::EsBisiesto(Year); }

// The parts are signed here, while Year, Month and Day return unsigned values; mixing them
// converts silently.
TDateTime TDtmGnLibre::EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia) const
{
    return gnutil::EncodeDateC(pSmAno, pSmMes, pSmDia);
}

// The parts are references, so any adjustment lands in the caller's variables. Pass copies if the
// original values are still needed.
void TDtmGnLibre::ValidarLimFecCalCom(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) const
{
    gnutil::ValidarLimFecCalCom(pWoYear, pWoMonth, pWoDay);
}

// Takes the same parts as ValidarLimFecCalCom but runs a separate routine. A call to the wrong one
// still compiles.
void TDtmGnLibre::ValidarLimFecCalComInic(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) const
{
    gnutil::ValidarLimFecCalComInic(pWoYear, pWoMonth, pWoDay);
}

// The amount has 16 bits: 40000 would arrive as -25536. Split larger amounts or use a larger unit.
TDateTime TDtmGnLibre::SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia) const
{
    return gnutil::SumaAFecha(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia);
}

// The calendar type comes last, after the one-day adjustment, and is a single character, while
// DiasEntre takes its calendar as text.
TDateTime TDtmGnLibre::SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha, bool pBoAjusteUnDia,
                                        QChar pChTipoCalen) const
{
    return gnutil::SumaAFechaComerc(pSmCantidad, pChUnidad, pTDFecha, pBoAjusteUnDia, pChTipoCalen);
}

TDateTime TDtmGnLibre::SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const
{
    return gnutil::SumaATiempo(pSmCantidad, pChUnidad, pTDTiempo);
}

// The result has 16 bits, so the largest count it can carry is 32767 days, a little under 90
// years.
qint16 TDtmGnLibre::DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const
{
    return gnutil::DiasEntre(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario);
}

// Has the same signature as DiasEntre, so the compiler cannot tell one from the other in a
// mistaken call.
qint16 TDtmGnLibre::DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                                    const QString &pStTipoDeCalentario) const
{
    return gnutil::DiasEntreConsol(pDTFechaIni, pDTFechaFin, pStTipoDeCalentario);
}

// The limits are grouped by range, not by side: left and right of the first, then left and right
// of the second.
TArrayVar TDtmGnLibre::IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der,
                                       const rtl::Variant &pVrRango2Izq, const rtl::Variant &pVrRango2Der) const
{
    return gnutil::IntersecRangNum(pVrRango1Izq, pVrRango1Der, pVrRango2Izq, pVrRango2Der);
}

// Argument and result are long double. Storing the result in a double rounds it once more.
long double TDtmGnLibre::RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez) const
{
    return gnutil::RedondearFloat(pExNumero, pSmPotenciaDiez);
}

// The second argument is a whole number and works together with pTipoRedondeo, so change both with
// care.
long double TDtmGnLibre::RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo,
                                        TTipoRedondeo pTipoRedondeo) const
{
    return gnutil::RedondearValor(pNumeroARedondear, pNumeroDeRedondeo, pTipoRedondeo);
}

long double TDtmGnLibre::RedondearVenez(long double pExNumero) const { return gnutil::RedondearVenez(pExNumero); }

// Returns a number, not text, in spite of taking a format. FormatearNumero and FormatFloatDef
// return text.
long double TDtmGnLibre::FormatearFloat(const QString &pStFormato, long double pExNumero) const
{
    return gnutil::FormatearFloat(pStFormato, pExNumero);
}

// Takes a Variant, so a value can be tested before it is converted to a date.
bool TDtmGnLibre::EsFecha(const rtl::Variant &pVrFecha) const { return gnutil::EsFecha(pVrFecha); }
bool TDtmGnLibre::EsNumero(const rtl::Variant &pVrNumero) const { return gnutil::EsNumero(pVrNumero); }

QString TDtmGnLibre::FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default) const
{
    return gnutil::FormatFloatDef(Format, Value, Default);
}

QString TDtmGnLibre::FStFormatearFlotante(long double PExValFlot) const
{
    return gnutil::FStFormatearFlotante(PExValFlot);
}

// The separator is a string, so it may be empty or longer than one character.
QString TDtmGnLibre::FormatearNumero(long double pExNumero, const QString &pStSeparador, qint16 pSmDecimales) const
{
    return gnutil::FormatearNumero(pExNumero, pStSeparador, pSmDecimales);
}

QString TDtmGnLibre::FormatearFecha(TDateTime pTDFecha, const QString &pStFormato) const
{
    return gnutil::FormatearFecha(pTDFecha, pStFormato);
}

// Three characters follow each other: truncation, fill and justification. Swapping them compiles
// without a warning, so check their order in each call.
QString TDtmGnLibre::CorregirLongitud(qint16 pSmLongitud, const QString &pStCadena, QChar pChTruncamiento,
                                      QChar pChRelleno, QChar pChJustificacion) const
{
    return gnutil::CorregirLongitud(pSmLongitud, pStCadena, pChTruncamiento, pChRelleno, pChJustificacion);
}

QString TDtmGnLibre::NombreMes(qint16 pSmMes, QChar pChTipo) const { return gnutil::NombreMes(pSmMes, pChTipo); }

// The method can be const because the stopwatches are kept outside this object and are known only
// by their number, from 0 to 255. Code that uses the same number uses the same stopwatch.
TDateTime TDtmGnLibre::Cronometro(quint8 pByCronometro, QChar pChAccion) const
{
    return gnutil::Cronometro(pByCronometro, pChAccion);
}

void TDtmGnLibre::IniciarCronometro(quint8 pByCronometro) const { gnutil::IniciarCronometro(pByCronometro); }

// Pass the number that was given to IniciarCronometro.
TDateTime TDtmGnLibre::GetTiempoCronometro(quint8 pByCronometro) const
{
    return gnutil::GetTiempoCronometro(pByCronometro);
}

// The start comes first. The end time that CerrarLog hands back can be passed as the second
// argument.
QString TDtmGnLibre::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const
{
    return gnutil::TimeEllapsed(pDtHorInic, pDtHorFina);
}
