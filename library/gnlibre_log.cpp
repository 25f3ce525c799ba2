// TDtmGnLibre: error log, flag log, sequence counter and file names. The
// work is done by library/log; these methods hold the run state.

#include "library/ugnlibre.h"

#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "library/data/requery.h"
#include "library/log/counter.h"
#include "library/log/errorlog.h"
#include "library/log/filesequence.h"
#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/data/dataset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// One line of text, blanks as the flag log has always sent it.
const char *const SqlInsertDlogf = "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,"
                                   "                      COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                                   "                      FEC_PROC, RMT_FLAG, TXT_FLAG )"
                                   "               VALUES(:PSTACT_USUA, :PDTACT_HORA,"
                                   "                      :PSTACT_ESTA, :PSMCOD_EMPR,"
                                   "                      :PINRMT_LOGP,"
                                   "                                    :PSTCOD_USUA, :PSTCOD_PROG,"
                                   "                      :PDTFEC_PROC, :PINRMT_FLAG,"
                                   "                      :PSTTXT_FLAG ) ";

// The table and column whose numbers GenerarRMT hands out for flags; InicBanderas packs them into
// gDataIB.
const char *const TablaBanderas = "GN_DLOGF";
const char *const ColumnaBanderas = "RMT_FLAG";

// The running program's file name without folder and without any ".exe".
QString executableName()
{
    // applicationFilePath needs a QCoreApplication object. Without one, the Linux link
    // /proc/self/exe gives the path of the running program.
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QString name = QFileInfo(path).fileName();
    name.remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
    return name;
}

// A name that can only be a file name: anything but letters, digits, "-"
// and "_" becomes "_".
QString safeName(const QString &text)
{
    // "A/B.1" becomes "A_B_1", so neither a folder separator nor a dot survives. The letter test
    // is the Unicode one, so "ñ" is kept.
    QString name = text;
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_'))
            c = u'_';
    return name;
}

// An empty folder means there is nothing to create. mkpath also makes missing parents and succeeds
// when the folder is already there, so repeated calls do no harm.
void createFolder(const QString &folder)
{
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        throw rtl::EInOutError(QStringLiteral("No se pudo crear la carpeta %1").arg(folder));
}

void agregarLineaCliente(rtl::DataSet *lista, const QString &linea)
{
    // Before the first InicLog the list is not open: the data layer refuses.
    lista->append();
    // Cut to the limit before it reaches the field, so a long message loses its tail.
    lista->fieldByName(QStringLiteral("TXT_ERRO"))->setAsString(linea.left(gnlibre::log::MaxLineaLog));
    lista->post();
}

} // namespace

void TDtmGnLibre::createLogComponents()
{
    // The module owns the writer. The writer is also the context object of the connection below,
    // so Qt drops that connection if the writer is destroyed first.
    m_dloge = new gnlibre::log::DlogeWriter(this);
    m_dloge->setObjectName(QStringLiteral("DlogeWriter"));
    // Pending lines are written while the connections still exist: this is
    // emitted before the module's components are freed.
    connect(this, &QObject::destroyed, m_dloge, [writer = m_dloge] {
        // An exception leaving a slot that runs during destruction would end the program.
        try {
            writer->flush();
        } catch (...) {
            // Nobody is left to tell: the lines stay in the journal, where
            // readers find them.
        }
    });
}

// ---- error log

void TDtmGnLibre::InicLog(const QString &pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID, SDatabase *pDataBase,
                          const QString &pStCodUsua, rtl::TDateTime pDtFecProc, const QString &pStSqlQbe, qint32 pInThreadID)
{
    Q_UNUSED(pStSqlQbe)
    // The previous run's lines and title file are finished first.
    VolcarLog();
    // Closed so that the next GrabarTitulo opens a file named after the new program and session.
    gTxArcErro.close();
    gBoArchivoAbierto = false;

    // The first non-blank user stays: with "U1" already set, a later run that passes "U2" still
    // logs as "U1".
    if (gStCodUsua.trimmed().isEmpty())
        gStCodUsua = pStCodUsua;
    gStCodProg = pStNomProg;
    gSmCodigoEmpresa = pSmCodigoEmpresa;
    gBoIndErro = false;
    InicLog();
    // Must precede the program lookup below, which has to run on the caller's connection. It also
    // has to follow VolcarLog, so that pending lines leave through the earlier one.
    pasarConexion(pDataBase);
    if (gStCodProg.trimmed().isEmpty())
        gStCodProg = executableName();

    // Replaces the program code by the one registered in GN_PROGR, trimmed. A program that is not
    // registered ends up with an empty code, for which ArchivoLogErrores then uses the
    // executable's name.
    try {
        // Forced, because the query may have just been moved to another connection.
        gnlibre::data::reConsultar(*QryGnProgr, {rtl::Variant(gStCodProg)}, true);
        gStCodProg =
            QryGnProgr->isEmpty() ? QString() : QryGnProgr->fieldByName(QStringLiteral("COD_PROG"))->asString().trimmed();
    } catch (...) {
        // Closed on failure as well as on success, so the lookup never stays open between runs.
        QryGnProgr->close();
        throw;
    }
    QryGnProgr->close();

    if (gDtFecProc != pDtFecProc)
        gDtFecProc = pDtFecProc;
    gInRmtLogP = pInSessionID;
    gInRmtThrd = pInThreadID;
}

QString TDtmGnLibre::DepurarMensaje(const QString &pStMensaje) const
{
    return gnlibre::log::depurarMensaje(pStMensaje);
}

// Common path of the lines bound for the database. The run's identity is collected afresh for each
// line from the module's state, so a line carries the values in force when it was logged.
// pBoForzar reaches the writer unchanged: GrabarLog passes true, GrabarLogQ2 false.
void TDtmGnLibre::grabarLogDloge(const QString &pStLinea, bool pBoForzar)
{
    gnlibre::log::RunIdentity run;
    run.empresa = gSmCodigoEmpresa;
    run.logP = gInRmtLogP;
    run.usuario = gStCodUsua;
    run.programa = gStCodProg;
    run.hilo = gInRmtThrd;
    run.fecProc = gDtFecProc;
    try {
        m_dloge->append(*QryInsGnDloge, run, pStLinea, pBoForzar);
    } catch (...) {
        // Called inside the handler, while the caught exception is still the current one.
        gnlibre::log::raisePrefixed(QString::fromLatin1(gnlibre::log::PrefijoGrabarLog));
    }
}

void TDtmGnLibre::GrabarLog(const rtl::Variant &pVaCodigo, const QString &pStMenErro)
{
    const QString mensaje = DepurarMensaje(pStMenErro);
    // Set before the line is written, so the run counts as having errors even when the write
    // itself throws.
    gBoIndErro = true;
    const QString codigo = gnlibre::log::textoCodigo(pVaCodigo);
    grabarLogDloge(gnlibre::log::lineaCodificada(codigo, mensaje), true);
}

void TDtmGnLibre::GrabarLogQ2(const QString &pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = DepurarMensaje(pStMenErro);
    // This variant has no code in front, so the text is cut here and not by way of
    // lineaCodificada.
    grabarLogDloge(mensaje.left(gnlibre::log::MaxLineaLog), false);
}

// Counterpart of GrabarLog for the client: the line goes to the in-memory list CdsRptErrores and
// no database is touched. It still sets the same error flag.
void TDtmGnLibre::GrabarLogCli(const rtl::Variant &pVaCodigo, const QString &pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = DepurarMensaje(pStMenErro).trimmed();
    const QString codigo = gnlibre::log::textoCodigo(pVaCodigo);
    agregarLineaCliente(CdsRptErrores, gnlibre::log::lineaCodificada(codigo, mensaje));
}

void TDtmGnLibre::GrabarLogQ2Cli(const QString &pStMenErro)
{
    const QString mensaje = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    agregarLineaCliente(CdsRptErrores, mensaje.trimmed());
}

QString TDtmGnLibre::ArchivoLogErrores() const
{
    // Program "GN01" in session 7 gives "Log/GN01_7.txt". Since safeName also replaces "%", the
    // program's text cannot be mistaken for a placeholder by the second arg().
    const QString programa = gStCodProg.trimmed().isEmpty() ? executableName() : gStCodProg.trimmed();
    return rtl::installationPath(QStringLiteral("Log/%1_%2.txt").arg(safeName(programa)).arg(gInRmtLogP));
}

void TDtmGnLibre::GrabarTitulo(const QString &pStMenErro)
{
    // Opened on the first title of a run and then kept open, so the folder is created and the name
    // worked out once; the next InicLog closes it.
    if (!gTxArcErro.isOpen()) {
        const QString path = ArchivoLogErrores();
        createFolder(QFileInfo(path).absolutePath());
        gTxArcErro.open(path, true);
        gBoArchivoAbierto = true;
    }
    gTxArcErro.writeLine(pStMenErro + u' ');
}

void TDtmGnLibre::CerrarLog(rtl::TDateTime pDtHorInic, rtl::TDateTime &pDtHorFina)
{
    Q_UNUSED(pDtHorInic)
    pDtHorFina = rtl::Now();
    // The end time is already set at this point, so it excludes the time spent writing pending
    // lines and reaches the caller even if that writing throws.
    VolcarLog();
}

// Writes out the lines the writer still holds. It is called before the run's identity or
// connection changes and at the end of a run; failures carry the same prefix as those of
// grabarLogDloge.
void TDtmGnLibre::VolcarLog()
{
    try {
        m_dloge->flush();
    } catch (...) {
        gnlibre::log::raisePrefixed(QString::fromLatin1(gnlibre::log::PrefijoGrabarLog));
    }
}

// Moves the module's shared queries to the caller's connection. gQrTemporalB is deliberately
// absent from the list: flags are inserted through DBGnLibre.
void TDtmGnLibre::pasarConexion(SDatabase *pDataBase)
{
    for (SQuery *query : {QryTemporal, QryInsGnDloge, QryUpdGnDloge, QryGnProgr})
        query->setDatabase(pDataBase);
}

// ---- flag log and counter

SDatabase &TDtmGnLibre::conexionBiblioteca()
{
    // Settings set by the host in code, or else read from section
    // [DBGnLibre] of the installation's Database.ini on first connect.
    DBGnLibre->open();
    // This is the module's own connection, not the one last given to pasarConexion.
    return *DBGnLibre;
}

void TDtmGnLibre::InicBanderas(const QString &pStArchivoBanderas, SDatabase *pDataBase, const QString &pStCodUsua,
                               rtl::TDateTime pDtFecProc)
{
    // Folder and file come first, so a failure in either leaves the connections and the flag query
    // as they were.
    createFolder(QFileInfo(pStArchivoBanderas).absolutePath());
    // The flag file is opened here, appending to an earlier run's flags.
    gTxArcBand.open(pStArchivoBanderas, true);
    gBoBanderasAbierto = true;

    // Pending error lines are written before QryInsGnDloge is moved to another connection.
    VolcarLog();
    pasarConexion(pDataBase);
    // Allows a second call without CerrarBanderas in between; deleting a null pointer does
    // nothing.
    delete gQrTemporalB;
    gQrTemporalB = new SQuery(this);
    gQrTemporalB->setObjectName(QStringLiteral("gQrTemporalB"));
    gQrTemporalB->setDatabase(DBGnLibre);

    if (gStCodProg.isEmpty())
        gStCodProg = executableName();
    if (gStCodUsua.isEmpty())
        gStCodUsua = pStCodUsua;
    if (gDtFecProc != pDtFecProc)
        gDtFecProc = pDtFecProc;
    // Positions matter: GenerarRMT reads company, table and column from 0, 1 and 2. The company is
    // copied now, so InicLog has to set it before this call.
    gDataIB =
        rtl::VarArrayOf({rtl::Variant::fromInt16(gSmCodigoEmpresa), rtl::Variant(TablaBanderas), rtl::Variant(ColumnaBanderas)});
}

void TDtmGnLibre::GenerarBandera(const QString &pStMenBand)
{
    // gQrTemporalB exists only between InicBanderas and CerrarBanderas, so it doubles as the mark
    // that the flag log is started.
    if (!gQrTemporalB)
        throw rtl::Exception(QStringLiteral("GenerarBandera: el registro de banderas no está iniciado; llame antes a "
                                            "InicBanderas"));
    // Written to the file first, so the flag is still recorded there when the insert below fails.
    gTxArcBand.writeLine(pStMenBand);

    SQuery &q = *gQrTemporalB;
    q.setSQL({QString::fromLatin1(SqlInsertDlogf)});
    // Finds a parameter by name, gives it its type and returns it, so each line below sets type
    // before value.
    auto set = [&q](const char *name, rtl::FieldType type) -> rtl::Param & {
        rtl::Param &p = q.paramByName(QString::fromLatin1(name));
        p.setDataType(type);
        return p;
    };
    set("PSTACT_USUA", rtl::FieldType::String).setAsString(gStCodUsua);
    set("PDTACT_HORA", rtl::FieldType::DateTime).setAsDateTime(rtl::Now());
    set("PSTACT_ESTA", rtl::FieldType::String).setAsString(QStringLiteral("A"));
    set("PSMCOD_EMPR", rtl::FieldType::SmallInt).setAsSmallInt(gSmCodigoEmpresa);
    set("PINRMT_LOGP", rtl::FieldType::Integer).setAsInteger(gInRmtLogP);
    set("PSTCOD_USUA", rtl::FieldType::String).setAsString(gStCodUsua);
    set("PSTCOD_PROG", rtl::FieldType::String).setAsString(gStCodProg);
    set("PDTFEC_PROC", rtl::FieldType::DateTime).setAsDateTime(gDtFecProc);
    set("PINRMT_FLAG", rtl::FieldType::Integer).setAsInteger(GenerarRMT(gDataIB));
    set("PSTTXT_FLAG", rtl::FieldType::String).setAsString(pStMenBand);
    // By now GenerarRMT, called for PINRMT_FLAG, has opened DBGnLibre and supplied the flag's
    // number; this query uses that same connection.
    q.execSQL();
}

void TDtmGnLibre::CerrarBanderas(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina)
{
    Q_UNUSED(pDtHorInic)
    Q_UNUSED(pDtHorFina)
    if (gBoBanderasAbierto)
        gTxArcBand.close();
    // With the mark reset and the pointer null, a second call does nothing, and GenerarBandera
    // refuses until InicBanderas runs again.
    gBoBanderasAbierto = false;
    delete gQrTemporalB;
    gQrTemporalB = nullptr;
}

qint32 TDtmGnLibre::GenerarRMT(const rtl::Variant &pDataIn)
{
    // Expects an array of three: company, table and column. The company is narrowed to its low 16
    // bits.
    const qint16 empresa = qint16(pDataIn.at(0).toInt32());
    const QString tabla = pDataIn.at(1).toString();
    const QString columna = pDataIn.at(2).toString();
    gnlibre::log::validarNombresRMT(tabla, columna); // before the connection runs anything
    return gnlibre::log::generarRMT(conexionBiblioteca(), empresa, tabla, columna);
}

// ---- file names

QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, bool pBoUseExist)
{
    return gnlibre::log::generarSecuenciaArchivo(pStFileName, pBoUseExist);
}

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString &pStFileName, const QString &pStFileExt, QString &pStArchivoError)
{
    // The generated name goes back through the reference parameter, unlike in the overload above,
    // which returns it.
    pStArchivoError = gnlibre::log::generarArchivoAleatorio(pStFileName, pStFileExt);
}

bool TDtmGnLibre::ArchivoenUso(const QString &pStFileName)
{
    return gnlibre::log::archivoEnUso(pStFileName);
}
