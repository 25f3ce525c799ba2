#pragma once

// Cleanup of a previous run: the DELETE statements that the application
// server's "EjecutarSQL" runs for a run's registry, error-log detail and
// process-log rows.

#include "platform/core/variant.h"

#include <QString>
#include <QVector>
#include <functional>

namespace gnlog {

// A late-bound call on the server object of a connection.
using RemoteCall = std::function<rtl::Variant(const QString &method, QVector<rtl::Variant> &args)>;

inline const QString SqlBorrarGnDloge = QStringLiteral(
    " DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
    "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
inline const QString SqlBorrarGnLogpr = QStringLiteral(
    " DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
    "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
    "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
inline const QString SqlBorrarGnRgpro = QStringLiteral(
    " DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
    "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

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

} // namespace gnlog
