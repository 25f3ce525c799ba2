/*
 * Decodes a run into TCorrida from either of two sources, the array of a remote method or a
 * dataset row, and composes the texts the user reads about runs. Both decoders turn a missing date
 * into 0 and an empty state into a null QChar, so the text functions need not know where a run
 * came from. Nothing here keeps state: each result depends on the arguments alone. Lines of a
 * message are joined with a carriage return, and amounts go through TextoMonto so that they read
 * alike everywhere.
 */
#include "process/corridas.h"

#include "platform/core/format.h"
#include "platform/core/locale.h"
#include "platform/core/variant.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "proto/statements.h"

#include <cmath>

namespace {

QString textoFecha(rtl::TDateTime pDtFecha)
{
    return rtl::ToQDate(pDtFecha).toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace

QString TextoMonto(double pDbMonto)
{
    return rtl::FormatRecordedAmount(pDbMonto);
}

QString TextoMontoEnFrase(double pDbMonto)
{
    // Every ordinary blank becomes U+00A0, so this text is not equal to TextoMonto's for the same
    // amount, although both look the same on screen.
    return TextoMonto(pDbMonto).replace(QLatin1Char(' '), QChar(0x00A0));
}

QString LineaSaldoRegistrado(double pDbSaldo)
{
    return QStringLiteral("Saldo registrado: ") + TextoMonto(pDbSaldo);
}

QString AdvertenciaFechaProceso(rtl::TDateTime pDtFecProc, rtl::TDateTime pDtServidor)
{
    // The comparison is by calendar day: the time of day is dropped first, so a process date of
    // today gives no warning at any hour.
    const QDate proceso = rtl::ToQDate(pDtFecProc);
    const QDate servidor = rtl::ToQDate(pDtServidor);
    if (proceso > servidor)
        return QStringLiteral("Atención: la fecha de proceso %1 es posterior a la fecha del servidor %2.")
            .arg(textoFecha(pDtFecProc), textoFecha(pDtServidor));
    // Exactly one year back is still accepted: with a server date of 15/03/2024, 15/03/2023 gives
    // no warning and 14/03/2023 does. From 29/02/2024 the limit falls on 28/02/2023.
    if (proceso < servidor.addYears(-1))
        return QStringLiteral("Atención: la fecha de proceso %1 es de hace más de un año (fecha del servidor %2).")
            .arg(textoFecha(pDtFecProc), textoFecha(pDtServidor));
    return {};
}

QString TextoConfirmacion(const QString &pStEmpresa, rtl::TDateTime pDtFecProc, rtl::TDateTime pDtLimite, qint32 pInCreditos,
                          double pDbSaldo, rtl::TDateTime pDtServidor)
{
    // The count fills %1 first; the second call then fills %2 to %5 in a single pass. A company
    // name that itself contains something like "%3" is therefore printed as it is and not taken
    // for a placeholder.
    QString texto = QStringLiteral("Se marcarán como de difícil cobro hasta %1 créditos de la empresa %2, con fecha de "
                                   "proceso %3 y capitalizados hasta el %4, por un saldo de %5.")
                        .arg(pInCreditos)
                        .arg(pStEmpresa, textoFecha(pDtFecProc), textoFecha(pDtLimite), TextoMontoEnFrase(pDbSaldo));
    const QString advertencia = AdvertenciaFechaProceso(pDtFecProc, pDtServidor);
    // The warning takes a line of its own between the facts and the question, so the question
    // stays last.
    if (!advertencia.isEmpty())
        texto += QChar(u'\r') + advertencia;
    return texto + QChar(u'\r') + QStringLiteral("¿Desea continuar?");
}

std::optional<TCorrida> TCorrida::DesdeArreglo(const rtl::Variant &a)
{
    using namespace qbp::contract;
    // The length is checked before any element is read. A shorter array gives nullopt, and callers
    // must test for it.
    if (a.arraySize() < CorridaCampos)
        return std::nullopt;
    // 0 stands for "no date", as in the field defaults of TCorrida; Fin, for instance, stays 0
    // while the run is going on.
    auto fecha = [&](int i) { return a.at(i).isEmptyOrNull() ? rtl::TDateTime(0) : a.at(i).toDateTime(); };
    TCorrida c;
    c.Numero = a.at(CorridaNumero).toInt32();
    c.Empresa = qint16(a.at(CorridaEmpresa).toInt32());
    c.Sesion = a.at(CorridaSesion).toInt32();
    c.Usuario = a.at(CorridaUsuario).toString().trimmed();
    const QString estado = a.at(CorridaEstado).toString();
    // A null QChar equals none of the state letters, so a run without a state counts neither as
    // running nor as reversed.
    c.Estado = estado.isEmpty() ? QChar() : estado.at(0);
    c.NombreEstado = a.at(CorridaNombreEstado).toString();
    c.FechaProceso = fecha(CorridaFechaProceso);
    c.Meses = a.at(CorridaMeses).toInt32();
    c.Limite = fecha(CorridaLimite);
    c.Inicio = fecha(CorridaInicio);
    c.Fin = fecha(CorridaFin);
    c.Seleccionados = a.at(CorridaSeleccionados).toInt32();
    c.Tratados = a.at(CorridaTratados).toInt32();
    c.Registrados = a.at(CorridaRegistrados).toInt32();
    c.ConError = a.at(CorridaConError).toInt32();
    c.Saldo = a.at(CorridaSaldo).toDouble();
    c.Duracion = a.at(CorridaDuracion).toInt32();
    c.ReversadaPor = a.at(CorridaReversadaPor).toString().trimmed();
    c.ReversadaEl = fecha(CorridaReversadaEl);
    return c;
}

TCorrida TCorrida::DesdeFila(const rtl::DataSet &f)
{
    // Columns are found by name, so their order in the provider's rows does not matter, but a
    // renamed column has to be changed here too.
    auto campo = [&](const char *nombre) { return f.fieldByName(QString::fromLatin1(nombre)); };
    auto fecha = [&](const char *nombre) {
        rtl::Field *x = campo(nombre);
        return x->isNull() ? rtl::TDateTime(0) : x->asDateTime();
    };
    TCorrida c;
    c.Numero = campo("RMT_CORR")->asInteger();
    c.Empresa = qint16(campo("COD_EMPR")->asInteger());
    c.Sesion = campo("RMT_LOGP")->asInteger();
    c.Usuario = campo("COD_USUA")->asString().trimmed();
    const QString estado = campo("IND_ESTA")->asString();
    c.Estado = estado.isEmpty() ? QChar() : estado.at(0);
    c.NombreEstado = campo("NOM_ESTA")->asString().trimmed();
    c.FechaProceso = fecha("FEC_PROC");
    c.Meses = campo("NUM_MESE")->asInteger();
    c.Limite = fecha("FEC_CAPI");
    c.Inicio = fecha("FEC_INIC");
    c.Fin = fecha("FEC_FINA");
    // The next two column names differ by one letter pair: NUM_REGI is the number selected,
    // NRO_REGI the number treated.
    c.Seleccionados = campo("NUM_REGI")->asInteger();
    c.Tratados = campo("NRO_REGI")->asInteger();
    c.Registrados = campo("NRO_PROC")->asInteger();
    c.ConError = campo("NRO_ERRO")->asInteger();
    c.Saldo = campo("VAL_SALD")->asFloat();
    c.Duracion = campo("SEG_DURA")->asInteger();
    c.ReversadaPor = campo("USU_REVE")->asString().trimmed();
    c.ReversadaEl = fecha("FEC_REVE");
    return c;
}

QString TextoDuracion(qint32 s)
{
    // 3723 seconds give 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3, hence "1h 02m 03s". Hours
    // are neither padded nor wrapped into days: 90000 seconds read "25h 00m 00s".
    return QStringLiteral("%1h %2m %3s").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar(u'0')).arg(s % 60, 2, 10, QChar(u'0'));
}

QString ResumenCorrida(const TCorrida &c)
{
    const QChar salto(u'\r');
    QString fin;
    // The order of the tests matters: ConErrores() is also true for state 'I', so an interrupted
    // run must be caught before it, or it would be announced as finished with errors.
    if (c.EnEjecucion())
        fin = QStringLiteral("Proceso en ejecución.");
    else if (c.Estado == u'I')
        fin = QStringLiteral("Proceso Interrumpido. Ver Detalle.");
    else
        fin = c.ConErrores() ? QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")
                             : QStringLiteral("Proceso Terminado Exitosamente.");
    // The "procesados" figure is Registrados, not Tratados: 90 recorded out of 100 selected reads
    // "90 de 100", even if all 100 were treated.
    QString texto = QStringLiteral("Corrida %1 (%2)").arg(c.Numero).arg(c.NombreEstado) + salto
                    + QStringLiteral("Tiempo Total de Proceso: ") + TextoDuracion(c.Duracion) + salto
                    + QStringLiteral("Registros procesados: %1 de %2").arg(c.Registrados).arg(c.Seleccionados) + salto + fin
                    + salto + LineaSaldoRegistrado(c.Saldo);
    // ReversadaEl is formatted for state 'R' alone, which keeps the 0 of other runs from being
    // printed as a date.
    if (c.Estado == u'R')
        texto += salto
                 + QStringLiteral("Reversada por %1 el %2")
                       .arg(c.ReversadaPor, rtl::ToQDateTime(c.ReversadaEl).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    return texto;
}
