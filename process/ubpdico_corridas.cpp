// TFrmBpPdico: the simulation of a run, the balance in the summary, the
// error report of what the form shows last and its unattended export, a run
// still going, and the history of runs.
#include "process/ubpdico.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/ggauge.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/log/rpterrores.h"
#include "library/ugnlibre.h"
#include "library/util/stopwatch.h"
#include "platform/core/error.h"
#include "platform/report/docxexport.h"
#include "platform/report/export.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedfile.h"
#include "platform/report/preview.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"
#include "process/corridas.h"
#include "process/dbpdico.h"
#include "process/historial.h"
#include "process/thliquidador.h"
#include "process/uestproc.h"
#include "proto/statements.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString CaptionSimulacion = QStringLiteral("SIMULACIÓN - Créditos Difícil Cobro");
const QString TituloReporteSimulacion = QStringLiteral("Reporte Errores - SIMULACIÓN");
const QString CaptionResultado = QStringLiteral("Créditos Difícil Cobro");
const QString ReporteParcial = QStringLiteral("Reporte parcial: el proceso sigue en ejecución");
const QString TituloReversar = QStringLiteral("Reversar Corrida");

// Sets a text for the life of the scope, then puts the old one back.
struct TextoTemporal
{
    // A reference, so the string must outlive this object. The old text returns when the scope
    // ends, also when a report throws or the method returns early.
    QString &campo;
    QString antes;
    TextoTemporal(QString &pCampo, const QString &pNuevo) : campo(pCampo), antes(pCampo) { campo = pNuevo; }
    ~TextoTemporal() { campo = antes; }
};

} // namespace

// Runs late in the constructor, so code that may be reached earlier tests BitBtnSimular and
// TabHistorial for null before using them.
void TFrmBpPdico::createRunControls()
{
    BitBtnSimular = new QPushButton(QStringLiteral("&Simular"), Panel1);
    BitBtnSimular->setObjectName(QStringLiteral("BitBtnSimular"));
    BitBtnSimular->setToolTip(QStringLiteral("Simular el proceso sobre la selección sin registrar nada"));
    BitBtnSimular->setGeometry(410, 0, 83, 21);
    // Enabled by updateRunButton() once a search is complete and has rows.
    BitBtnSimular->setEnabled(false);
    connect(BitBtnSimular, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnSimularClick(BitBtnSimular); }); });

    TabHistorial = new QWidget;
    TabHistorial->setObjectName(QStringLiteral("TabHistorial"));
    Historial = new THistorialCorridas(TabHistorial);
    auto *layout = new QVBoxLayout(TabHistorial);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Historial);
    PageControl1->addTab(TabHistorial, QStringLiteral("Historial de Procesos"));
    Historial->AlVerResumen = [this](const TCorrida &c) { VerResumenCorrida(c); };
    Historial->AlVerErrores = [this](const TCorrida &c) { VerErroresCorrida(c); };
    Historial->AlReversar = [this](const TCorrida &c) { ReversarCorrida(c); };
    // The history is read when its page is shown.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        // CargarHistorial() keeps an rtl::Exception to itself, so this slot needs no
        // EjecutarManejador() around it.
        if (PageControl1->currentWidget() == TabHistorial)
            CargarHistorial();
    });

    // The run followed is read every so often; its end reported when it ends.
    TmrSeguimiento = new QTimer(this);
    TmrSeguimiento->setObjectName(QStringLiteral("TmrSeguimiento"));
    // The timer is created idle. SeguirCorridaEnCurso() starts it with IntervaloSeguimientoMs, and
    // it is stopped when the run ends or is no longer the one to follow.
    connect(TmrSeguimiento, &QTimer::timeout, this, [this] { EjecutarManejador([this] { RevisarCorridaSeguida(); }); });
}

// Starts a worker with the simulation's method, handles events until it has ended, then keeps the
// balance, the error lines and the summary for the form. The form may be destroyed during that
// wait, so after it members are touched only if self is still set.
void TFrmBpPdico::BitBtnSimularClick(QObject *)
{
    // Needed because the wait below handles events: a second request can arrive while the first is
    // still inside this method.
    if (m_running || m_simulando)
        throw rtl::Exception(QStringLiteral("Ya hay un proceso en ejecución: espere a que termine antes de iniciar otro."));
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    if (!qry->active() || qry->isEmpty())
        throw rtl::Exception(QStringLiteral("No se han seleccionado registros para procesar!"));

    // The start and the end are both read from the server's clock, so the total time does not
    // depend on this computer's. A failure here throws before a lock or a dialog is in place.
    const rtl::TDateTime inicio = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    // The server's answer is waited for on a worker of its own, as a run's
    // is: the window keeps drawing and the wait can be given up.
    auto worker = std::make_unique<TThLiquidador>(true);
    // The worker was created suspended. The method and the request must be set before start(),
    // because execute() reads them without a lock.
    worker->FStMetodo = qbp::contract::MetodoSimular;
    worker->setDataIn(solicitudCorrida());
    QPointer<TFrmBpPdico> self(this);
    QPointer<QProgressDialog> espera =
        new QProgressDialog(QStringLiteral("Simulando el proceso de %1 créditos: no se registra nada.").arg(qry->recordCount()),
                            QStringLiteral("&Cancelar"), 0, 0, this);
    // Cleans up on the early returns and on exceptions too. Declared after the worker, it is
    // destroyed first: the dialog goes before the worker it cancels, and m_worker is cleared
    // before the worker is freed. After a normal end the dialog pointer is already null, and
    // deleting null does nothing.
    struct Release
    {
        QPointer<TFrmBpPdico> &form;
        QPointer<QProgressDialog> &dialog;
        ~Release()
        {
            delete dialog.data();
            if (form) {
                form->m_worker = nullptr;
                form->DlgSimulacion = nullptr;
                form->lockForSimulation(false);
            }
        }
    } release{self, espera};
    espera->setObjectName(QStringLiteral("DlgSimulacion"));
    espera->setWindowTitle(CaptionSimulacion);
    espera->setWindowModality(Qt::WindowModal);
    // With a range of 0 to 0 the bar only shows activity. The dialog must not close or reset
    // itself on a progress value, as the code here decides when it goes.
    espera->setAutoClose(false);
    espera->setAutoReset(false);
    espera->setMinimumDuration(0);
    TThLiquidador *w = worker.get();
    // The worker is the context of the connection, so the connection ends with it and the raw
    // pointer is not used afterwards.
    connect(espera, &QProgressDialog::canceled, w, [w] { w->Cancelar(); });
    DlgSimulacion = espera;
    m_worker = w;
    // m_worker and the lock are set before start(), so events handled during the wait find the
    // form already marked as simulating.
    lockForSimulation(true);
    worker->start();
    // A quick answer shows no window.
    QTimer::singleShot(300, espera, [espera] {
        if (espera)
            espera->show();
    });
    waitForWorker(*worker);
    // The form is tested first because the wait may have outlived it. Cancelling is tested before
    // fatalException(), so the error raised by a cancelled call is not reported to a user who
    // asked for it.
    if (!self || worker->Cancelado())
        return; // given up: a simulation leaves nothing behind
    if (worker->fatalException())
        throw rtl::Exception(worker->fatalMessage());
    // Asked for only after the worker has succeeded, so a failed simulation reports its own error
    // and not one from this call.
    const rtl::TDateTime fin = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    const rtl::Variant &r = worker->FVaRespuesta;
    // A shorter array lacks positions that are read below. The server's message then explains the
    // failure, or a general text when it is empty.
    if (r.arraySize() < qbp::contract::SimulacionCampos)
        throw rtl::Exception(worker->FStMensaje.isEmpty() ? QStringLiteral("El servidor no devolvió la simulación.")
                                                          : worker->FStMensaje);
    using namespace qbp::contract;
    // Either sign is enough: a result of 0 with SimulacionConError at 3 still gives true, which
    // enables "Errores" and shows the error icon.
    const bool conErrores = worker->FInResultado != 0 || r.at(SimulacionConError).toInt32() > 0;
    m_saldo = r.at(SimulacionSaldo).toDouble();
    // Stored even when the text is empty: having a value is what marks the last summary as a
    // simulation's, for UltimoFueSimulacion() and BitBtnErrorClick().
    m_simulacion = r.at(SimulacionLineas).toString();
    m_summary =
        ResumenEjecucion(inicio, fin, r.at(SimulacionRegistrados).toInt32(), r.at(SimulacionSeleccionados).toInt32(), conErrores)
        + QChar(u'\r') + LineaSaldoRegistrado(*m_saldo);
    BitBtnError->setEnabled(conErrores);
    // Done by hand before the message, because Release would act only after the message is closed
    // and would leave the waiting dialog and the lock in place behind it.
    delete espera.data();
    DlgSimulacion = nullptr;
    m_worker = nullptr;
    lockForSimulation(false);
    MostrarMensaje(CaptionSimulacion, m_summary, conErrores ? TIconoMensaje::Error : TIconoMensaje::Informacion);
}

// Chooses the source of the lines in a fixed order: this form's run while it goes, the run
// followed, the last simulation, the run in m_reporte, and otherwise the log of this session.
void TFrmBpPdico::BitBtnErrorClick(QObject *)
{
    // The header names the balance recorded, under what it has.
    QString definicion = DtmGnLibre->gStRptDefinicion;
    // A blank definition becomes the balance line alone; "Texto" becomes "Texto", a line break and
    // the balance line.
    if (m_saldo)
        definicion = definicion.trimmed().isEmpty() ? LineaSaldoRegistrado(*m_saldo)
                                                    : definicion + QChar(u'\n') + LineaSaldoRegistrado(*m_saldo);
    TextoTemporal conSaldo(DtmGnLibre->gStRptDefinicion, definicion);
    // The server is asked for the user's run of the company, which may belong to another session.
    // It counts as this form's only when its session is gInSessionID; otherwise, or when the
    // server cannot tell, the report is made from this session's log.
    if (m_running) {
        // This form's run, still going: its lines so far. Its end is shown
        // when it comes, over the preview.
        if (const std::optional<TCorrida> propia = corridaEnCurso(); propia && propia->Sesion == gInSessionID) {
            reporteDeCorrida(propia->Numero, ReporteParcial);
        } else {
            TextoTemporal titulo(DtmGnLibre->gStTituloRpt, ReporteParcial);
            DtmGnLibre->GenerarRptError(gInSessionID, QryGnEmpre, false);
        }
        return;
    }
    if (m_seguida) {
        // The lines so far; the run's end is reported when it comes, the
        // preview open or not.
        reporteDeCorrida(m_seguida, ReporteParcial);
        return;
    }
    // A simulation does not clear m_reporte. With m_reporte at 7 and a simulation made since, this
    // test fails and the simulation's lines are shown.
    if (m_reporte && !m_simulacion) {
        reporteDeCorrida(m_reporte, QStringLiteral("Reporte Errores"));
        return;
    }
    if (!m_simulacion) {
        DtmGnLibre->GenerarRptError(gInSessionID, QryGnEmpre, false);
        return;
    }
    // A simulation's lines came with its answer.
    TextoTemporal titulo(DtmGnLibre->gStTituloRpt, TituloReporteSimulacion);
    // A data set held in memory with the log's field layout, so the report reads it as it reads
    // real lines. The whole text goes into one row; an empty text leaves no rows, and the report
    // is still made.
    SClientDataSet lineas;
    gnlibre::log::definirQryGnDloge(lineas);
    lineas.createDataSet();
    if (!m_simulacion->isEmpty()) {
        lineas.append();
        lineas.fieldByName(QStringLiteral("TXT_ERRO"))->setAsString(*m_simulacion);
        lineas.fieldByName(QStringLiteral("COD_EMPR"))->setAsInteger(Application()->Tag());
        lineas.fieldByName(QStringLiteral("RMT_LOGP"))->setAsInteger(gInSessionID);
        lineas.fieldByName(QStringLiteral("COD_USUA"))->setAsString(CodiUsua());
        lineas.fieldByName(QStringLiteral("COD_PROG"))->setAsString(gStNombProg);
        lineas.fieldByName(QStringLiteral("FEC_PROC"))->setAsDateTime(rtl::Now());
        lineas.fieldByName(QStringLiteral("RMT_ERRO"))->setAsInteger(0);
        lineas.post();
    }
    DtmGnLibre->GenerarRptErrorLineas(&lineas, QryGnEmpre);
}

// ---- the unattended steps

void TFrmBpPdico::Simular()
{
    // The button follows the conditions in updateRunButton(), which include a complete search with
    // rows and no run or simulation in progress.
    if (!BitBtnSimular->isEnabled())
        throw rtl::Exception(QStringLiteral("El botón \"Simular\" está deshabilitado: no hay registros para procesar."));
    // Called directly, not through EjecutarManejador(), so a failure reaches the unattended host
    // as an exception.
    BitBtnSimularClick(BitBtnSimular);
}

// Reverses without asking; the question to the user is in ReversarCorrida(). It returns the text
// to show and throws the server's message when the server refuses.
QString TFrmBpPdico::Reversar(qint32 pInCorrida)
{
    const qint16 empresa = qint16(Application()->Tag());
    // The first element is the request: the company and the run. The call fills the other two, the
    // answer and the error text, which are read below.
    QVector<rtl::Variant> args{rtl::VarArrayOf({rtl::Variant::fromInt32(empresa), rtl::Variant::fromInt32(pInCorrida)}),
                               rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    if (DCOMCnction->callMethod(qbp::contract::MetodoReversar, args).toInt32() != 0)
        throw rtl::Exception(args[2].toString());
    // Missing positions count as zero: an answer holding just 12 gives 12 loans and a balance of
    // 0.
    const qint32 creditos = args[1].arraySize() > 0 ? args[1].at(0).toInt32() : 0;
    const double saldo = args[1].arraySize() > 1 ? args[1].at(1).toDouble() : 0.0;
    // The run's state has just changed. A failed read of the history raises nothing here, so it
    // cannot make a completed reversal look failed.
    if (TabHistorial)
        CargarHistorial();
    return QStringLiteral("Corrida %1 reversada: %2 créditos restaurados por un saldo de %3.")
        .arg(pInCorrida)
        .arg(creditos)
        .arg(TextoMontoEnFrase(saldo));
}

// The unattended export: the report is prepared as the button does, its
// preview closed as soon as it opens, and the pages written by the export
// that the file's suffix names (pdf, txt, docx), or saved as a prepared
// report (qbpr) that the preview opens again.
void TFrmBpPdico::ExportarReporteErrores(const QString &pStArchivo)
{
    // Lower case makes "Errores.PDF" match "pdf". The suffix is checked before the report is
    // generated, so an unsupported name fails without opening a preview.
    const QString suffix = QFileInfo(pStArchivo).suffix().toLower();
    rtl::report::Export *exportador = nullptr;
    const bool preparado = suffix == rtl::report::preparedFileSuffix();
    if (suffix == QLatin1String("pdf"))
        exportador = DtmGnLibre->frxPDFExport;
    else if (suffix == QLatin1String("txt"))
        exportador = DtmGnLibre->frxSimpleTextExport;
    else if (suffix == QLatin1String("docx"))
        exportador = DtmGnLibre->frxDOCXExport1;
    else if (!preparado)
        throw rtl::Exception(
            QStringLiteral("El reporte se exporta a archivos .pdf, .txt, .docx o .qbpr, no a '%1'.").arg(pStArchivo));
    // The preview is closed once it shows; the report's data may be read
    // while events are handled, so the closer waits for the preview itself.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, &closer, [&closer] {
        // The timer ticks while events are handled under BitBtnErrorClick(). Other modal windows
        // are passed over, so only the report's preview is closed.
        if (QWidget *preview = QApplication::activeModalWidget(); preview && preview->inherits("rtl::report::PreviewWindow")) {
            // Stopped before the close, so a tick that comes while the window is closing does not
            // close it again.
            closer.stop();
            preview->close();
        }
    });
    closer.start();
    {
        // No one is there to close an error box: the preview's errors end
        // this export instead.
        const rtl::report::PreviewErrors errors;
        BitBtnErrorClick(BitBtnError);
        // Covers a report that ended without showing a preview; the timer would otherwise still be
        // ticking.
        closer.stop();
        // Tested before the export, so a preview that reported errors leaves no file written by
        // this call.
        if (!errors.messages().isEmpty())
            throw rtl::Exception(errors.messages().constFirst());
    }
    // exportador is null just for the prepared format, which this branch handles, so the other
    // branch has an exporter to call.
    if (preparado)
        rtl::report::savePrepared(DtmGnLibre->RptErrores->prepared(), pStArchivo);
    else
        exportador->exportTo(DtmGnLibre->RptErrores->prepared(), pStArchivo);
}

// ---- a run still going

std::optional<TCorrida> TFrmBpPdico::corridaEnCurso()
{
    QVector<rtl::Variant> args{rtl::VarArrayOf({rtl::Variant::fromInt32(qint16(Application()->Tag()))}), rtl::VarArrayEmpty(),
                               rtl::Variant::fromString(QString())};
    // Best effort: a form whose server cannot tell works as before.
    try {
        // A nonzero answer and an exception both end as nullopt, so a caller cannot tell "no run"
        // from "the server did not say".
        if (DCOMCnction->callMethod(qbp::contract::MetodoCorridaEnCurso, args).toInt32() == 0)
            return TCorrida::DesdeArreglo(args[1]);
    } catch (const rtl::Exception &) {
    }
    return std::nullopt;
}

// Called when the form is created and when the company changes. It moves the form to the run
// found, or leaves the progress page when the run followed no longer applies.
void TFrmBpPdico::SeguirCorridaEnCurso()
{
    // A run of this form already uses the progress page and reports its own end.
    if (m_running || !DCOMCnction)
        return;
    const qint16 empresa = qint16(Application()->Tag());
    const std::optional<TCorrida> corrida = corridaEnCurso();
    if (!corrida || !corrida->EnEjecucion()) {
        // The run followed was another company's: no longer shown.
        if (m_seguida) {
            m_seguida = 0;
            TmrSeguimiento->stop();
            showProgressPage(false);
            PageControl1->setCurrentWidget(TabRegProc);
        }
        return;
    }
    // Already on the page: starting over would reset the gauge and the timer. FormCreate() sets
    // m_seguida to 0 first, because it has just hidden that page.
    if (m_seguida == corrida->Numero)
        return;
    m_seguida = corrida->Numero;
    m_sesionSeguida = corrida->Sesion;
    // Set now so that "Errores" can still find the run's lines after the following ends. The
    // simulation is dropped below because it would take precedence, and the balance because this
    // run's is taken at its end.
    m_reporte = corrida->Numero;
    m_saldo.reset();
    m_simulacion.reset();
    gDtHorInic = corrida->Inicio;
    IniciarEstado(GgePorProc, corrida->Seleccionados, LblNomEmpl, LblEllapsed, LblItemActual);
    ArmarEstado(DCOMCnction, empresa, corrida->Sesion, corrida->Inicio);
    // Where the run stands now, not where a run starts.
    LblItemActual->setText(QStringLiteral("%1 de %2").arg(corrida->Tratados).arg(corrida->Seleccionados));
    // Must follow IniciarEstado(), which prepares the controls for a start. With 40 of 120 loans
    // handled, the label reads "40 de 120" and the gauge gets 40.
    GgePorProc->setProgress(corrida->Tratados);
    LblEllapsed->setText(gnlibre::util::TimeEllapsed(corrida->Inicio, rtl::Now()));
    showProgressPage(true);
    PageControl1->setCurrentWidget(TabProgreso);
    // Its lines so far can be read while it goes.
    BitBtnError->setEnabled(true);
    TmrSeguimiento->start(IntervaloSeguimientoMs);
}

// One reading of the followed run, made at each tick of TmrSeguimiento. While the run goes, only
// the count is refreshed; otherwise the following is taken down and the end is shown.
void TFrmBpPdico::RevisarCorridaSeguida()
{
    if (!m_seguida)
        return;
    const qint16 empresa = qint16(Application()->Tag());
    QVector<rtl::Variant> args{rtl::VarArrayOf({rtl::Variant::fromInt32(empresa), rtl::Variant::fromInt32(m_seguida)}),
                               rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    // The throw leaves m_seguida and the timer as they were, so the next tick tries again.
    if (DCOMCnction->callMethod(qbp::contract::MetodoCorrida, args).toInt32() != 0)
        throw rtl::Exception(args[2].toString());
    const std::optional<TCorrida> corrida = TCorrida::DesdeArreglo(args[1]);
    if (corrida && corrida->EnEjecucion()) {
        LblItemActual->setText(QStringLiteral("%1 de %2").arg(corrida->Tratados).arg(corrida->Seleccionados));
        return;
    }
    // Cleared, and the timer stopped, before the closing message: a tick handled while that
    // message is open would otherwise report the same end twice.
    m_seguida = 0;
    TmrSeguimiento->stop();
    if (gEstTimer && gEstTimer->FTimer)
        gEstTimer->FTimer->stop();
    showProgressPage(false);
    PageControl1->setCurrentWidget(TabRegProc);
    // An answer that gives no run ends the following without a summary.
    if (corrida)
        mostrarFinCorrida(*corrida);
}

// Makes an ended run the one the form speaks of: its lines, balance, times and summary replace
// those of an earlier run or simulation.
void TFrmBpPdico::mostrarFinCorrida(const TCorrida &c)
{
    m_reporte = c.Numero;
    m_simulacion.reset();
    m_saldo = c.Saldo;
    gDtHorInic = c.Inicio;
    gDtHorFina = c.Fin;
    m_summary = ResumenCorrida(c);
    BitBtnError->setEnabled(c.ConErrores());
    if (TabHistorial)
        CargarHistorial();
    // Shown last, so the "Errores" button and the history already match the ended run while the
    // message is open.
    MostrarMensaje(CaptionResultado, m_summary, c.ConErrores() ? TIconoMensaje::Error : TIconoMensaje::Informacion);
}

// Reads the lines of one run from the server and passes them to the report. The caller sets the
// header text beforehand; the title holds for this report alone.
void TFrmBpPdico::reporteDeCorrida(qint32 pInCorrida, const QString &pStTitulo)
{
    SClientDataSet lineas;
    gnlibre::log::definirQryGnDloge(lineas);
    lineas.setRemoteServer(DCOMCnction);
    lineas.setProviderName(qbp::contract::ProveedorErroresCorrida);
    // The parameters must be in place before open(), as they go with the fetch. The company is
    // sent beside the run's number.
    lineas.params().clear();
    lineas.params()
        .createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR"))
        .setAsSmallInt(qint16(Application()->Tag()));
    lineas.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_CORR")).setAsInteger(pInCorrida);
    lineas.open();
    TextoTemporal titulo(DtmGnLibre->gStTituloRpt, pStTitulo);
    DtmGnLibre->GenerarRptErrorLineas(&lineas, QryGnEmpre);
}

// ---- history

void TFrmBpPdico::CargarHistorial()
{
    try {
        // Application()->Tag() holds the code of the company selected now, so the page follows a
        // change of company once it is read again.
        Historial->Cargar(DCOMCnction, qint16(Application()->Tag()));
    } catch (const rtl::Exception &) {
        // Read again with its button; the form works without it.
    }
}

void TFrmBpPdico::VerResumenCorrida(const TCorrida &pCorrida)
{
    // Works from the history row alone and leaves m_summary, m_saldo and m_reporte untouched, so
    // the "Errores" button keeps its own subject.
    MostrarMensaje(CaptionResultado, ResumenCorrida(pCorrida),
                   pCorrida.ConErrores() ? TIconoMensaje::Error : TIconoMensaje::Informacion);
}

void TFrmBpPdico::VerErroresCorrida(const TCorrida &pCorrida)
{
    const QString saldo = LineaSaldoRegistrado(pCorrida.Saldo);
    // Replaces the header text instead of adding to it as BitBtnErrorClick() does, and takes the
    // balance from the row, since m_saldo may belong to another run.
    TextoTemporal conSaldo(DtmGnLibre->gStRptDefinicion,
                           QStringLiteral("Corrida %1 (%2)").arg(pCorrida.Numero).arg(pCorrida.NombreEstado) + QChar(u'\n')
                               + saldo);
    // Whether the report is partial is judged by the state in the history row, which is as old as
    // the last reading of the history.
    reporteDeCorrida(pCorrida.Numero, pCorrida.EnEjecucion() ? ReporteParcial : QStringLiteral("Reporte Errores"));
}

void TFrmBpPdico::ReversarCorrida(const TCorrida &c)
{
    if (!MostrarPregunta(TituloReversar,
                         QStringLiteral("Se reversará la corrida %1 del %2: %3 créditos marcados por un saldo de %4 "
                                        "volverán al estado que tenían antes. ¿Desea continuar?")
                             .arg(c.Numero)
                             .arg(rtl::ToQDate(c.FechaProceso).toString(QStringLiteral("dd/MM/yyyy")))
                             .arg(c.Registrados)
                             .arg(TextoMontoEnFrase(c.Saldo))))
        return;
    // The argument is evaluated first, so the reversal is complete before the message opens. If it
    // throws, no message of success appears.
    MostrarMensaje(TituloReversar, Reversar(c.Numero), TIconoMensaje::Informacion);
}
