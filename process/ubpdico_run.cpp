// TFrmBpPdico: the run over the selection, its wait on the progress page,
// its confirmation and its closing summary.
#include "process/ubpdico.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/dbedit.h"
#include "host/forms/ggauge.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "process/corridas.h"
#include "process/dbpdico.h"
#include "process/thliquidador.h"
#include "process/uestproc.h"
#include "proto/statements.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cmath>

namespace {

const QString SinRegistros = QStringLiteral("No se han seleccionado registros para procesar!");
const QString RunEnCurso = QStringLiteral("Ya hay un proceso en ejecución: espere a que termine antes de iniciar otro.");
const QString CaptionProcesando = QStringLiteral("Procesando Créditos");
const QString CaptionResultado = QStringLiteral("Créditos Difícil Cobro");
const QChar SaltoLinea(u'\r');

// Lets the interface handle what is pending.
void processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace

// Handles the interface's events until the worker has ended: the progress
// page, its button and the monitor's timer stay live. Once the application
// is quitting a nested event loop returns at once: the wait is then given up
// (the run goes on in the server) and the worker joined, instead of spinning.
// It touches no form: the form may be freed while it waits.
void TFrmBpPdico::waitForWorker(TThLiquidador &pWorker)
{
    while (!pWorker.finished()) {
        QEventLoop pause;
        QObject::connect(&pWorker, &QThread::finished, &pause, &QEventLoop::quit);
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        if (pWorker.finished())
            break;
        if (pause.exec() < 0) {
            pWorker.Cancelar();
            break;
        }
    }
    pWorker.waitFor();
}
void TFrmBpPdico::AbandonarEjecucion()
{
    if (!m_worker)
        return;
    TThLiquidador *worker = m_worker;
    worker->Cancelar();
    worker->waitFor();
}
void TFrmBpPdico::showProgressPage(bool pBoVisible)
{
    if (!pBoVisible && PageControl1->currentWidget() == TabProgreso)
        PageControl1->setCurrentWidget(TabRegProc);
    PageControl1->setTabVisible(PageControl1->indexOf(TabProgreso), pBoVisible);
}

// While a run waits the search, the date, the company and the run button
// are locked: a second run would delete this one's registry and log rows.
void TFrmBpPdico::lockForRun(bool pBoEnEjecucion)
{
    m_running = pBoEnEjecucion;
    lockControls();
}

// A simulation locks the same controls while its worker waits.
void TFrmBpPdico::lockForSimulation(bool pBoSimulando)
{
    m_simulando = pBoSimulando;
    lockControls();
}

void TFrmBpPdico::lockControls()
{
    const bool locked = m_running || m_simulando;
    QSDBQbe1->setEnabled(!locked);
    DBEdtFEC_PROC->setReadOnly(locked);
    QsFEC_PROC->setEnabled(!locked);
    cmbEmpresa->setEnabled(!locked);
    updateRunButton();
}

void TFrmBpPdico::BitBtnAceptaClick(QObject *)
{
    if (m_running)
        throw rtl::Exception(RunEnCurso);
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    if (!qry->active() || qry->isEmpty())
        throw rtl::Exception(SinRegistros);

    if (!ConfirmarCorrida())
        return;

    const qint16 empresa = qint16(Application()->Tag());
    DtmGnLibre->LimpiarRegistroProc(DCOMCnction, empresa, gInSessionID, CodiUsua(), gStNombProg);
    DtmGnLibre->LimpiarLogErrores(DCOMCnction, empresa, gInSessionID, CodiUsua(), gStNombProg);
    gDtHorInic = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    DtmGnLibre->InicLog();
    // This run's monitor: its company, session and start, from 0.
    IniciarEstado(GgePorProc, qry->recordCount(), LblNomEmpl, LblEllapsed, LblItemActual);
    ArmarEstado(DCOMCnction, empresa, gInSessionID, gDtHorInic);

    // The form may be freed while the run waits: nothing of it is touched
    // after that.
    QPointer<TFrmBpPdico> self(this);
    m_summary.clear();
    m_saldo.reset();
    m_simulacion.reset();
    m_reporte = 0;
    lockForRun(true);
    try {
        runAndWait();
    } catch (...) {
        if (self) {
            lockForRun(false);
            qry->close();
        }
        throw;
    }
    if (!self)
        return;
    lockForRun(false);
    qry->close();
}

rtl::Variant TFrmBpPdico::solicitudCorrida() const
{
    return rtl::VarArrayOf({
        rtl::Variant::fromString(DtmBpPdico->QryBpPdico->commandText()),
        rtl::Variant::fromInt32(qint16(Application()->Tag())),
        rtl::Variant::fromInt32(gInSessionID),
        rtl::Variant::fromString(DtmBpPdico->CdsFormFields->xmlData()),
        rtl::Variant::fromInt32(gInNroMeses),
    });
}

void TFrmBpPdico::runAndWait()
{
    const rtl::Variant solicitud = solicitudCorrida();

    // The worker is freed on every path out of here, after it has ended; the
    // form knows it while it waits.
    auto worker = std::make_unique<TThLiquidador>(true);
    worker->setPriority(QThread::HighPriority);
    worker->setDataIn(solicitud);
    QPointer<TFrmBpPdico> self(this);
    struct ForgetWorker
    {
        QPointer<TFrmBpPdico> &form;
        ~ForgetWorker()
        {
            if (form)
                form->m_worker = nullptr;
        }
    } forget{self};
    m_worker = worker.get();
    m_finMostrado = false;
    // The wait below handles events one loop deeper than this call. A window
    // opened meanwhile (a report's preview) runs a loop deeper still and
    // holds the wait back until it closes: the run's end is then shown from
    // within that window's loop instead.
    m_nivelEspera = QThread::currentThread()->loopLevel() + 1;
    connect(
        worker.get(), &QThread::finished, this,
        [this] {
        if (m_worker && !m_worker->Cancelado() && !m_finMostrado && QThread::currentThread()->loopLevel() > m_nivelEspera)
            EjecutarManejador([this] { terminarCorrida(); });
        },
        Qt::QueuedConnection);
    worker->start();

    showProgressPage(true);
    // The lines so far can be read while it goes.
    BitBtnError->setEnabled(true);
    processPendingEvents();
    if (!self)
        return;
    PageControl1->setCurrentWidget(TabProgreso);

    MostrarMensaje(CaptionProcesando,
                   QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"") + CaptionProgreso
                       + QStringLiteral("\".") + SaltoLinea
                       + QStringLiteral("Una vez terminado el proceso se indicará la finalización del mismo."),
                   TIconoMensaje::Informacion);

    if (!self)
        return; // freed while the message was open; the worker was joined
    waitForWorker(*worker);
    if (!self || worker->Cancelado() || m_finMostrado)
        return; // given up (the run goes on in the server), or its end already shown
    terminarCorrida();
}

void TFrmBpPdico::terminarCorrida()
{
    m_finMostrado = true;
    TThLiquidador *worker = m_worker;
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    const qint16 empresa = qint16(Application()->Tag());
    QPointer<TFrmBpPdico> self(this);
    // The controls are the user's again on every way out, the form still there.
    struct Unlock
    {
        QPointer<TFrmBpPdico> &form;
        ~Unlock()
        {
            if (form) {
                form->lockForRun(false);
                DtmBpPdico->QryBpPdico->close();
            }
        }
    } unlock{self};

    // The worker's own failure is the one the user reads; a server lost
    // during the run leaves the progress page for "Actualizar" later.
    if (worker->fatalException()) {
        if (!worker->ServidorPerdido())
            showProgressPage(false);
        // No run, no lines; a run the server may still be doing has some.
        BitBtnError->setEnabled(worker->ServidorPerdido());
        throw rtl::Exception(worker->fatalMessage());
    }

    QVector<rtl::Variant> progreso{rtl::VarArrayOf({rtl::Variant::fromInt32(empresa), rtl::Variant::fromInt32(gInSessionID)}),
                                   rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    DCOMCnction->callMethod(QStringLiteral("Progreso"), progreso);

    showProgressPage(false);
    gDtHorFina = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    processPendingEvents();
    if (!self)
        return;

    const bool conErrores = worker->FInResultado != 0;
    m_summary = ResumenEjecucion(gDtHorInic, gDtHorFina, progreso[1].at(2).toInt32(), qry->recordCount(), conErrores);
    m_saldo = SaldoUltimaCorrida(empresa);
    if (m_saldo)
        m_summary += SaltoLinea + LineaSaldoRegistrado(*m_saldo);
    BitBtnError->setEnabled(conErrores);
    lockForRun(false);
    if (TabHistorial)
        CargarHistorial();
    MostrarMensaje(CaptionResultado, m_summary, conErrores ? TIconoMensaje::Error : TIconoMensaje::Informacion);
    if (!self)
        return; // freed while the summary was open
    processPendingEvents();
}

QString TFrmBpPdico::ResumenEjecucion(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina, qint32 pInProcesados,
                                      qint32 pInSeleccionados, bool pBoConErrores)
{
    return QStringLiteral("Tiempo Total de Proceso: ") + DtmGnLibre->TimeEllapsed(pDtHorInic, pDtHorFina) + SaltoLinea
           + QStringLiteral("Registros procesados: ") + QString::number(pInProcesados) + QStringLiteral(" de ")
           + QString::number(pInSeleccionados) + SaltoLinea
           + (pBoConErrores ? QStringLiteral("Proceso Terminado con Errores. Ver Detalle.")
                            : QStringLiteral("Proceso Terminado Exitosamente."));
}

void TFrmBpPdico::BitBtnActualizarClick(QObject *)
{
    if (m_seguida) {
        RevisarCorridaSeguida();
        if (!m_seguida)
            return;
    }
    RefrescarEstado(DCOMCnction, qint16(Application()->Tag()), m_seguida ? m_sesionSeguida : gInSessionID, GgePorProc, LblNomEmpl,
                    LblEllapsed, LblItemActual, gDtHorInic);
}

bool TFrmBpPdico::ConfirmarCorrida()
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    // The balance of the selection: loan value less the capital paid, in cents.
    const int valor = qry->fieldByName(QStringLiteral("VAL_PRES"))->index();
    const int pagado = qry->fieldByName(QStringLiteral("CAP_PAGA"))->index();
    qint64 centavos = 0;
    for (int i = 0; i < qry->storedRowCount(); ++i)
        centavos += std::llround((qry->storedValue(i, valor).toDouble() - qry->storedValue(i, pagado).toDouble()) * 100.0);
    const rtl::TDateTime proceso = DtmBpPdico->CdsFormFieldsFEC_PROC->asDateTime();
    const rtl::TDateTime servidor = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    return MostrarPregunta(QStringLiteral("Confirmar Proceso"),
                           TextoConfirmacion(cmbEmpresa->currentText(), proceso, FechaCapitalizacion(proceso, gInNroMeses),
                                             qry->storedRowCount(), double(centavos) / 100.0, servidor));
}

std::optional<double> TFrmBpPdico::SaldoUltimaCorrida(qint16 pSmEmpresa)
{
    QVector<rtl::Variant> args{rtl::VarArrayOf({rtl::Variant::fromInt32(pSmEmpresa), rtl::Variant::fromInt32(0)}),
                               rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    try {
        if (DCOMCnction->callMethod(qbp::contract::MetodoCorrida, args).toInt32() != 0)
            return std::nullopt;
    } catch (const rtl::Exception &) {
        return std::nullopt;
    }
    if (args[1].arraySize() <= qbp::contract::CorridaSaldo)
        return std::nullopt;
    return args[1].at(qbp::contract::CorridaSaldo).toDouble();
}
