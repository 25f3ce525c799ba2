#pragma once

// Texts of the clerk's run that the form composes: the confirmation before a
// run, the money amounts and the balance line of the summary and the report.

#include "platform/core/datetime.h"

#include <QString>
#include <optional>

// A money amount as the users read it: "$ 1.234.567,00".
QString TextoMonto(double pDbMonto);
// The same inside a sentence: a line never breaks between "$" and the figures.
QString TextoMontoEnFrase(double pDbMonto);

// "Saldo registrado: $ 1.234.567,00".
QString LineaSaldoRegistrado(double pDbSaldo);

// The question asked before a run: the company, the process date, the
// capitalisation limit, the count and balance of the loans; a process date
// after the server's date or more than a year before it adds a warning line.
QString TextoConfirmacion(const QString &pStEmpresa, rtl::TDateTime pDtFecProc, rtl::TDateTime pDtLimite, qint32 pInCreditos,
                          double pDbSaldo, rtl::TDateTime pDtServidor);

// The warning line of a process date far from the server's ("" when none).
QString AdvertenciaFechaProceso(rtl::TDateTime pDtFecProc, rtl::TDateTime pDtServidor);

namespace rtl {
class DataSet;
class Variant;
} // namespace rtl

// One run as the server tells it ("Corrida", "CorridaEnCurso", a row of the
// history).
struct TCorrida
{
    qint32 Numero = 0;
    qint16 Empresa = 0;
    qint32 Sesion = 0;
    QString Usuario;
    QChar Estado;
    QString NombreEstado;
    rtl::TDateTime FechaProceso = 0;
    qint32 Meses = 0;
    rtl::TDateTime Limite = 0;
    rtl::TDateTime Inicio = 0;
    rtl::TDateTime Fin = 0; // 0 while it runs
    qint32 Seleccionados = 0;
    qint32 Tratados = 0;
    qint32 Registrados = 0;
    qint32 ConError = 0;
    double Saldo = 0;
    qint32 Duracion = 0; // seconds
    QString ReversadaPor;
    rtl::TDateTime ReversadaEl = 0;

    bool EnEjecucion() const { return Estado == u'P'; }
    bool ConErrores() const { return ConError > 0 || Estado == u'E' || Estado == u'I'; }

    // From the run array of the remote methods; nullopt for Empty.
    static std::optional<TCorrida> DesdeArreglo(const rtl::Variant &pArreglo);
    // From the current row of the history provider's dataset.
    static TCorrida DesdeFila(const rtl::DataSet &pFilas);
};

// A run's closing message as the form shows it after a run of its own: the
// time, recorded of selected, the end, the balance recorded, and for a
// reversed run who reversed it and when.
QString ResumenCorrida(const TCorrida &pCorrida);

// A duration in seconds as "1h 02m 03s".
QString TextoDuracion(qint32 pInSegundos);
