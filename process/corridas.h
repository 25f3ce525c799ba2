#pragma once

// Texts of the clerk's run that the form composes: the confirmation before a
// run, the money amounts and the balance line of the summary and the report.

#include "platform/core/datetime.h"

#include <QString>

// A money amount as the users read it: "$ 1.234.567,00".
QString TextoMonto(double pDbMonto);

// "Saldo registrado: $ 1.234.567,00".
QString LineaSaldoRegistrado(double pDbSaldo);

// The question asked before a run: the company, the process date, the
// capitalisation limit, the count and balance of the loans; a process date
// after the server's date or more than a year before it adds a warning line.
QString TextoConfirmacion(const QString &pStEmpresa, rtl::TDateTime pDtFecProc, rtl::TDateTime pDtLimite,
                          qint32 pInCreditos, double pDbSaldo, rtl::TDateTime pDtServidor);

// The warning line of a process date far from the server's ("" when none).
QString AdvertenciaFechaProceso(rtl::TDateTime pDtFecProc, rtl::TDateTime pDtServidor);
