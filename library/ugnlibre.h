#pragma once

// The family's shared process library: one data module whose operations are
// methods and whose run state is public fields. The routines themselves live
// in their areas (util/, data/, log/); the methods here call them.

#include "library/log/textfile.h"
#include "library/util/types.h" // TTipoRedondeo, TArrayVar, TArrayPalabras
#include "platform/core/datetime.h"
#include "platform/core/variant.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

// Data-access components (host/data, platform/data).
class SDatabase;
class SQuery;
class SClientDataSet;
class SProvider;
class SDCOMConnection;
namespace gnlibre::log {
class DlogeWriter;
}
class TDBGrid;
namespace rtl {
class DataSet;
} // namespace rtl
// Report components (platform/report).
namespace rtl::report {
class DataLink;
class DocxExport;
class PdfExport;
class Report;
class TextExport;
} // namespace rtl::report

class TDtmGnLibre : public QObject
{
    Q_OBJECT

public:
    explicit TDtmGnLibre(QObject *owner = nullptr);
    ~TDtmGnLibre() override;

    // ---- calendar, date arithmetic, day counting, rounding, formatting, stopwatch
    quint16 Year(rtl::TDateTime pTDFecha) const;
    quint16 Month(rtl::TDateTime pTDFecha) const;
    quint16 Day(rtl::TDateTime pTDFecha) const;
    rtl::TDateTime EneroPrimero(rtl::TDateTime pDTFecha) const;
    rtl::TDateTime DiciembreUltimo(rtl::TDateTime pDTFecha) const;
    rtl::TDateTime PrimerDiaDelMes(rtl::TDateTime pDTFecha) const;
    rtl::TDateTime UltimoDiaDelMes(rtl::TDateTime pDTFecha) const;
    bool EsBisiesto(quint16 Year) const;
    rtl::TDateTime EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia) const;
    void ValidarLimFecCalCom(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) const;
    void ValidarLimFecCalComInic(quint16 &pWoYear, quint16 &pWoMonth, quint16 &pWoDay) const;

    rtl::TDateTime SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia) const;
    rtl::TDateTime SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDFecha, bool pBoAjusteUnDia,
                                    QChar pChTipoCalen) const;
    rtl::TDateTime SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, rtl::TDateTime pTDTiempo) const;

    qint16 DiasEntre(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const;
    qint16 DiasEntreConsol(rtl::TDateTime pDTFechaIni, rtl::TDateTime pDTFechaFin, const QString &pStTipoDeCalentario) const;
    TArrayVar IntersecRangNum(const rtl::Variant &pVrRango1Izq, const rtl::Variant &pVrRango1Der,
                              const rtl::Variant &pVrRango2Izq, const rtl::Variant &pVrRango2Der) const;

    long double RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez) const;
    long double RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo, TTipoRedondeo pTipoRedondeo) const;
    long double RedondearVenez(long double pExNumero) const;
    long double FormatearFloat(const QString &pStFormato, long double pExNumero) const;

    bool EsFecha(const rtl::Variant &pVrFecha) const;
    bool EsNumero(const rtl::Variant &pVrNumero) const;
    QString FormatFloatDef(const QString &Format, const rtl::Variant &Value, long double Default) const;
    QString FStFormatearFlotante(long double PExValFlot) const;
    QString FormatearNumero(long double pExNumero, const QString &pStSeparador, qint16 pSmDecimales) const;
    QString FormatearFecha(rtl::TDateTime pTDFecha, const QString &pStFormato) const;
    QString CorregirLongitud(qint16 pSmLongitud, const QString &pStCadena, QChar pChTruncamiento, QChar pChRelleno,
                             QChar pChJustificacion) const;
    QString NombreMes(qint16 pSmMes, QChar pChTipo) const;

    rtl::TDateTime Cronometro(quint8 pByCronometro, QChar pChAccion) const;
    void IniciarCronometro(quint8 pByCronometro) const;
    rtl::TDateTime GetTiempoCronometro(quint8 pByCronometro) const;
    QString TimeEllapsed(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina) const;

    // ---- data access: session set-up, re-query, SQL text, dataset helpers
    // The library's own connection and direct queries, and the client-side
    // error lists (all owned by the module, built by createDataComponents).
    SDatabase *DBGnLibre = nullptr;
    SQuery *QryTemporal = nullptr;
    SQuery *QryInsGnDloge = nullptr;
    SQuery *QryUpdGnDloge = nullptr;
    SQuery *QryGnProgr = nullptr;
    rtl::DataSet *CdsRptErrores = nullptr; // inactive until the first InicLog
    rtl::DataSet *CdsRptErrorAux = nullptr;

    // Starts a run's client-side error list: gBoIndErro false, CdsRptErrores
    // created if needed and emptied.
    void InicLog();

    // After-connect handler of DBGnLibre: the session statements by driver id.
    Q_SLOT void DBGnLibreAfterConnect(QObject *Sender);
    qint16 VersionMSSQL() const;
    QString FechaServidor(rtl::TDateTime pDTFecha) const;

    void ReConsultar(SClientDataSet *pCdsConsulta, const rtl::VariantArray &pVaParametros);
    void ReConsultar(SQuery *pQryConsulta, const rtl::VariantArray &pVaParametros);
    void ReConsultar(SClientDataSet *pCdsConsulta, const rtl::VariantArray &pVaParametros, bool pBoForzar);
    void ReConsultar(SQuery *pQryConsulta, const rtl::VariantArray &pVaParametros, bool pBoForzar);

    QString SentenciaWhere(SClientDataSet *pQry) const;
    void VerOrden(SQuery *pQuery, const QString &pStFiltro);
    TArrayPalabras SepararPalabras(const QString &pStFrase) const;

    rtl::DataSet *BuscarDataset(rtl::DataSet *pDataset) const;
    int NumeroColumna(const TDBGrid &Grilla, const QString &NomCampo) const;

    // ---- process log: error log, flag log, counter, report, cleanup, file names
    // Error log (library/log/errorlog.h). InicLog with arguments sets the run
    // identity and hands the direct queries pDataBase; pStSqlQbe is not used.
    void InicLog(const QString &pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID, SDatabase *pDataBase,
                 const QString &pStCodUsua, rtl::TDateTime pDtFecProc, const QString &pStSqlQbe, qint32 pInThreadID);
    void GrabarLog(const rtl::Variant &pVaCodigo, const QString &pStMenErro);
    void GrabarLogCli(const rtl::Variant &pVaCodigo, const QString &pStMenErro);
    void GrabarLogQ2(const QString &pStMenErro);
    void GrabarLogQ2Cli(const QString &pStMenErro);
    // One line to the error-log text file, opened on first use at
    // ArchivoLogErrores() and kept open until the next InicLog with arguments.
    void GrabarTitulo(const QString &pStMenErro);
    void CerrarLog(rtl::TDateTime pDtHorInic, rtl::TDateTime &pDtHorFina);
    // Writes the GN_DLOGE lines still gathered in memory (large rows gather
    // them briefly); done by CerrarLog, both InicLog and InicBanderas. Call it
    // before reading or deleting the run's rows by other means.
    void VolcarLog();
    // <installation>/Log/<program>_<log number>.txt
    QString ArchivoLogErrores() const;

    // Flag log and sequence counter (library/log/counter.h).
    void InicBanderas(const QString &pStArchivoBanderas, SDatabase *pDataBase, const QString &pStCodUsua,
                      rtl::TDateTime pDtFecProc);
    void GenerarBandera(const QString &pStMenBand);
    void CerrarBanderas(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina);
    qint32 GenerarRMT(const rtl::Variant &pDataIn);

    // File names (library/log/filesequence.h).
    QString GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist);
    void GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt, QString &pStArchivoError);
    bool ArchivoenUso(const QString &pStFileName);

    // ---- error report (gnlibre_report.cpp; the template in library/log/rpterrores.h)
    // The report, its dataset links ("CdsRptErrores", "QryGnDloge",
    // "QryGnEmpre"), its exports and the run's GN_DLOGE rows from the
    // provider "DtsPGnDloge"; built by createReportComponents.
    rtl::report::Report *RptErrores = nullptr;
    rtl::report::DataLink *frxDtsErrorres = nullptr;
    rtl::report::DataLink *frxDtsGnDloge = nullptr;
    rtl::report::DataLink *frxDtsGnEmpre = nullptr;
    rtl::report::PdfExport *frxPDFExport = nullptr;
    rtl::report::TextExport *frxSimpleTextExport = nullptr;
    rtl::report::DocxExport *frxDOCXExport1 = nullptr;
    SClientDataSet *QryGnDloge = nullptr;

    // Opens QryGnDloge for gSmCodigoEmpresa and the log number over the
    // company dataset's server, prepares the report afresh and shows its
    // preview (modal). pBoCliente is not used.
    void GenerarRptError(qint32 pInSessionID, SClientDataSet *pQryGnEmpre, bool pBoCliente);
    // The same report over lines read elsewhere (a run of the history, a
    // simulation): rows of `pLineas` with a TXT_ERRO field; no client list.
    void GenerarRptErrorLineas(rtl::DataSet *pLineas, SClientDataSet *pQryGnEmpre);
    // Appends the TEX_EROR rows of an XML data packet to CdsRptErrores.
    void CopiarErrores(const QString &pStErrores);
    // The report's variable-value event.
    void RptErroresGetValue(const QString &VarName, rtl::Variant &Value);

    // ---- server calls: cleanup of a previous run and geographic lookups
    // (gnlibre_server.cpp). Each goes through the connection's remote methods
    // or providers; the cached lookups are built by createGeoComponents.
    void LimpiarLogErrores(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID, const QString &pStCodUsua,
                           const QString &pStCodProg);
    void LimpiarRegistroProc(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID, const QString &pStCodUsua,
                             const QString &pStCodProg);
    SClientDataSet *QryPais = nullptr;
    SClientDataSet *QryDpto = nullptr;
    SClientDataSet *QryMpio = nullptr;
    SClientDataSet *QryLoca = nullptr;
    void LocalQuerys(SDCOMConnection *DComConnection, rtl::Variant Pais, rtl::Variant Dpto, rtl::Variant Mpio, rtl::Variant Loca,
                     QString &NomPais, QString &NomDpto, QString &NomMpio, QString &NomLoca);
    void DiviPol(SDCOMConnection *pDcomServidor, rtl::DataSet *pDtsDestino, rtl::VariantArray pVaCodigos, QStringList pStCampos);

    // ---- public run state, in declared order
    qint16 gSmCodigoEmpresa = 0;
    gnlibre::log::TextFile gTxArcErro;
    gnlibre::log::TextFile gTxArcBand;
    bool gBoBanderasAbierto = false;
    bool gBoIndErro = false;
    bool gBoArchivoAbierto = false;
    SQuery *gQrTemporalB = nullptr; // owned: from InicBanderas to CerrarBanderas
    SProvider *gDtsProvider = nullptr;
    QString gStCodUsua;
    QString gStCodProg;
    QString gStRptDefinicion;
    QString gStTituloRpt;
    rtl::TDateTime gDtFecProc = 0;
    qint32 gInRmtLogP = 0;
    qint32 gInRmtThrd = 0;
    rtl::Variant gDataIB;

private:
    // Each area builds its own components, in its own file.
    void createDataComponents();   // gnlibre_data.cpp
    void createLogComponents();    // gnlibre_log.cpp
    void createReportComponents(); // gnlibre_report.cpp
    void createGeoComponents();    // gnlibre_server.cpp

    // ---- process log (gnlibre_log.cpp)
    QString DepurarMensaje(const QString &pStMensaje) const;
    void grabarLogDloge(const QString &pStLinea, bool pBoForzar);
    void pasarConexion(SDatabase *pDataBase);
    SDatabase &conexionBiblioteca();
    gnlibre::log::DlogeWriter *m_dloge = nullptr;
};

// The single instance, created by the plug-in's load entry.
extern TDtmGnLibre *DtmGnLibre;
