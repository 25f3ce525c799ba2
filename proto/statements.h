#pragma once

// What client and server agree on, word for word: the process's stored loan
// selection, the cleanup statements of "EjecutarSQL", the geographic lookups
// of "DtsPTemporal" and the result code of an interrupted run. The server
// accepts exactly these texts, so both sides take them from here.

#include <QString>
#include <QStringList>

namespace qbp::contract {

// The result of "Procesar" when the server stopped the run before its end
// (0 is a run without errors, 1 one with errors); the error text says how
// far it got.
inline constexpr qint32 ProcesarInterrumpido = 2;

// The loan selection as the process's client dataset stores it: 20 lines,
// each followed by a carriage return and line feed.
inline const QStringList &selectionLines()
{
    static const QStringList lines = {
        QStringLiteral("SELECT PR.RMT_PRES, PR.COD_EMPL, EM.APE_EMPL, EM.NOM_EMPL,"),
        QStringLiteral("       PR.NRO_CONT, CO.IND_ACTI, CO.COD_CARG, CO.COD_CCOS,"),
        QStringLiteral("       PR.COD_PRES, MA.NOM_PRES, PR.COD_TERC, TE.NOM_TERC,"),
        QStringLiteral("       PR.FEC_DESE, PR.FEC_CAPI, PR.VAL_PRES, PR.PLZ_PRES,"),
        QStringLiteral("       PR.NUM_CUOT, PR.VAL_CUOT, PR.CAP_PAGA, PR.INT_PAGA,"),
        QStringLiteral("       PR.COD_ARBO, PR.IDE_ARBO, PR.COD_NIV1, PR.COD_NIV2,"),
        QStringLiteral("       PR.COD_NIV3, PR.COD_NIV4, PR.COD_NIV5, PR.COD_NIV6,"),
        QStringLiteral("       PR.COD_NIV7, PR.RMT_NIVE, MA.CON_DICO "),
        QStringLiteral("FROM BP_EMPRE PR, BI_EMPLE EM, NM_CONTR CO, BP_MAPRE MA, GN_TERCE TE "),
        QStringLiteral("WHERE PR.COD_EMPR = EM.COD_EMPR"),
        QStringLiteral("  AND PR.COD_EMPL = EM.COD_EMPL"),
        QStringLiteral("  AND PR.COD_EMPR = CO.COD_EMPR"),
        QStringLiteral("  AND PR.COD_EMPL = CO.COD_EMPL"),
        QStringLiteral("  AND PR.NRO_CONT = CO.NRO_CONT"),
        QStringLiteral("  AND PR.COD_EMPR = MA.COD_EMPR"),
        QStringLiteral("  AND PR.COD_PRES = MA.COD_PRES"),
        QStringLiteral("  AND PR.COD_EMPR = TE.COD_EMPR"),
        QStringLiteral("  AND PR.COD_TERC = TE.COD_TERC"),
        QStringLiteral("  AND PR.EST_PRES IN ('A', 'R')"),
        QStringLiteral("  AND PR.FEC_CAPI <= :P_FEC_CAPI"),
    };
    return lines;
}

inline QString selectionText()
{
    static const QString text = selectionLines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return text;
}

// The cleanup statements that "EjecutarSQL" accepts, each one line.
inline const QString DeleteGnDloge =
    QStringLiteral(" DELETE FROM GN_DLOGE  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                   "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
                   "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
inline const QString DeleteGnLogpr =
    QStringLiteral(" DELETE FROM GN_LOGPR  WHERE (COD_EMPR = :PSM_COD_EMPR)    AND (RMT_LOGP = :PIN_RMT_LOGP)    AND "
                   "(UPPER(LTRIM(RTRIM(COD_USUA))) = UPPER(LTRIM(RTRIM(:PST_COD_USUA))))    AND (UPPER(LTRIM(RTRIM(COD_PROG))) = "
                   "UPPER(LTRIM(RTRIM(:PST_COD_PROG)))) ");
inline const QString DeleteGnRgpro =
    QStringLiteral(" DELETE FROM GN_RGPRO  WHERE (COD_EMPR = :PSM_COD_EMPR) AND        (RMT_IPRO = :PIN_RMT_IPRO) AND        "
                   "(UPPER (COD_USUA) = UPPER (:PST_COD_USUA)) AND        (UPPER (COD_PROG) = UPPER (:PST_COD_PROG)) ");

// The geographic lookups that "DtsPTemporal" accepts, as stored (each
// followed by a carriage return and line feed).
inline const QString TemporalPais = QStringLiteral("select * from gn_paise\r\n");
inline const QString TemporalDpto = QStringLiteral("select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0\r\n");
inline const QString TemporalMpio =
    QStringLiteral("select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   cod_mpio  >  0 and cod_loca = 0\r\n");
inline const QString TemporalLoca =
    QStringLiteral("select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip where cod_loca > 0\r\n");

// The clerk's run: remote methods and providers added beside "Procesar".
// Each method takes the three by-reference arguments (request, answer,
// error text) and answers 0 when done, 1 when refused or with errors.
inline const QString MetodoSimular = QStringLiteral("Simular");               // as "Procesar", writes nothing
inline const QString MetodoCorridaEnCurso = QStringLiteral("CorridaEnCurso"); // [empresa]
inline const QString MetodoCorrida = QStringLiteral("Corrida");               // [empresa, corrida (0: la última)]
inline const QString MetodoReversar = QStringLiteral("Reversar");             // [empresa, corrida]
inline const QString ProveedorHistorial = QStringLiteral("DtsPGnCorri");      // PSM_COD_EMPR, PIN_RMT_CORR, PIN_NUM_FILA
inline const QString ProveedorErroresCorrida = QStringLiteral("DtsPGnCorle"); // PSM_COD_EMPR, PIN_RMT_CORR

// The elements of a run's answer ("Corrida", "CorridaEnCurso"), the same
// as the columns of the history provider, in this order.
enum CorridaCampo : int {
    CorridaNumero = 0,    // RMT_CORR
    CorridaEmpresa,       // COD_EMPR
    CorridaSesion,        // RMT_LOGP: the session of "Progreso" and the run's logs
    CorridaUsuario,       // COD_USUA
    CorridaEstado,        // IND_ESTA
    CorridaNombreEstado,  // NOM_ESTA
    CorridaFechaProceso,  // FEC_PROC
    CorridaMeses,         // NUM_MESE
    CorridaLimite,        // FEC_CAPI: the capitalisation limit
    CorridaInicio,        // FEC_INIC
    CorridaFin,           // FEC_FINA (null while it runs)
    CorridaSeleccionados, // NUM_REGI
    CorridaTratados,      // NRO_REGI
    CorridaRegistrados,   // NRO_PROC
    CorridaConError,      // NRO_ERRO
    CorridaSaldo,         // VAL_SALD: the total balance recorded
    CorridaDuracion,      // SEG_DURA: seconds
    CorridaReversadaPor,  // USU_REVE
    CorridaReversadaEl,   // FEC_REVE
    CorridaVersion,       // VER_PROG
    CorridaCampos         // the count
};

// The elements of the answer of "Simular".
enum SimulacionCampo : int {
    SimulacionSeleccionados = 0,
    SimulacionTratados,
    SimulacionRegistrados,
    SimulacionConError,
    SimulacionSaldo,  // double: the balance that would be recorded
    SimulacionLineas, // the error lines that would be written, CRLF-joined
    SimulacionLimite, // date: the capitalisation limit
    SimulacionCampos
};

// A run's state (IND_ESTA) and its name as the history shows it.
inline QString nombreEstadoCorrida(QChar state)
{
    switch (state.unicode()) {
    case 'P': return QStringLiteral("en ejecución");
    case 'T': return QStringLiteral("terminado");
    case 'E': return QStringLiteral("con errores");
    case 'I': return QStringLiteral("interrumpido");
    case 'S': return QStringLiteral("simulado");
    case 'R': return QStringLiteral("reversado");
    default: return QString(state);
    }
}

} // namespace qbp::contract
