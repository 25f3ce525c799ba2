#pragma once

// Cleanup of a previous run: the DELETE statements that the application
// server's "EjecutarSQL" runs for a run's registry, error-log detail and
// process-log rows.

#include "host/data/remotecall.h"
#include "proto/statements.h"

#include <QString>

namespace gnlibre::log {

inline const QString &SqlBorrarGnDloge = qbp::contract::DeleteGnDloge;
inline const QString &SqlBorrarGnLogpr = qbp::contract::DeleteGnLogpr;
inline const QString &SqlBorrarGnRgpro = qbp::contract::DeleteGnRgpro;

// Deletes the run's GN_DLOGE rows, then its GN_LOGPR rows (user and program
// codes sent trimmed and upper-cased). A server result of exactly 1 raises
// "Error al Borrar el Detalle del Log de Errores: " (GN_LOGPR is then not
// touched) or "Error al Borrar el Log de Errores: " with the server's text.
void limpiarLogErrores(const RemoteCall &call, qint16 pSmCodEmpr, qint32 pInSessionID, const QString &pStCodUsua,
                       const QString &pStCodProg);
// Deletes the run's GN_RGPRO rows (codes sent unchanged); a result of 1
// raises "Error al Borrar el Registro del Proceso: " with the server's text.
void limpiarRegistroProc(const RemoteCall &call, qint16 pSmCodEmpr, qint32 pInSessionID, const QString &pStCodUsua,
                         const QString &pStCodProg);

} // namespace gnlibre::log
