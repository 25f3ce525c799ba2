#include "process/ubpdico.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/glifos.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"
#include "host/forms/scrollbox.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "platform/core/locale.h"
#include "platform/rpc/errortext.h"
#include "platform/data/datasource.h"
#include "platform/report/docxexport.h"
#include "platform/report/pdfexport.h"
#include "platform/report/preparedfile.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"
#include "process/dbedit.h"
#include "process/dbgrid.h"
#include "process/dbpdico.h"
#include "process/ggauge.h"
#include "process/thliquidador.h"
#include "process/titulosgrid.h"
#include "process/uestproc.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

QPointer<TFrmBpPdico> FrmBpPdico;

namespace {

const QString TituloProceso = QStringLiteral("Proceso Créditos Difícil Cobro");
const QString SinRegistros = QStringLiteral("No se han seleccionado registros para procesar!");
const QString RunEnCurso = QStringLiteral("Ya hay un proceso en ejecución: espere a que termine antes de iniciar otro.");
const QString CaptionProcesando = QStringLiteral("Procesando Créditos");
const QString CaptionResultado = QStringLiteral("Créditos Difícil Cobro");
const QString CaptionProgreso = QStringLiteral("Estadísticas del Proceso");
const QString FechaObligatoria = QStringLiteral("La fecha de proceso es obligatoria");
const QString RecibiendoRegistros = QStringLiteral("Recibiendo registros: %1…");
const QChar SaltoLinea(u'\r');

QFont arialNegrilla()
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    f.setBold(true);
    return f;
}

QLabel *etiqueta(QWidget *parent, const QString &name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// Lets the interface handle what is pending.
void procesarMensajes()
{
    QCoreApplication::processEvents();
}

// Handles the interface's events until the worker has ended: the progress
// page, its button and the monitor's timer stay live. Once the application
// is quitting a nested event loop returns at once: the wait is then given up
// (the run goes on in the server) and the worker joined, instead of spinning.
// It touches no form: the form may be freed while it waits.
void esperarFin(TThLiquidador &pWorker)
{
    while (!pWorker.finished()) {
        QEventLoop espera;
        QObject::connect(&pWorker, &QThread::finished, &espera, &QEventLoop::quit);
        QTimer::singleShot(100, &espera, &QEventLoop::quit);
        if (pWorker.finished())
            break;
        if (espera.exec() < 0) {
            pWorker.Cancelar();
            break;
        }
    }
    pWorker.waitFor();
}

} // namespace

TFrmBpPdico::TFrmBpPdico(QWidget *parent)
    : TFrmFormaProcesos(parent)
{
    setObjectName(QStringLiteral("FrmBpPdico"));
    // Known by its name from creation on, as the creation handler needs it
    // (the company's country code is read from the form).
    if (!FrmBpPdico)
        FrmBpPdico = this;
    NotasQuelvo->setTitulo(TituloProceso);
    crearFecha();
    crearBotones();
    crearPaginas();
    crearDatos();
    conectarManejadores();
}

TFrmBpPdico::~TFrmBpPdico()
{
    // Freed while a run waits (the host unloads it or frees its window): the
    // worker must not outlive what it reports to.
    AbandonarEjecucion();
}

void TFrmBpPdico::AbandonarEjecucion()
{
    if (!m_worker)
        return;
    TThLiquidador *worker = m_worker;
    worker->Cancelar();
    worker->waitFor();
}

void TFrmBpPdico::crearFecha()
{
    QWidget *surface = ScBFrm->Contenido();
    LblFEC_PROC = etiqueta(surface, QStringLiteral("LblFEC_PROC"), QStringLiteral("Fecha Proceso"), 15, 8);

    DBEdtFEC_PROC = new TDBEdit(surface);
    DBEdtFEC_PROC->setObjectName(QStringLiteral("DBEdtFEC_PROC"));
    DBEdtFEC_PROC->setGeometry(15, 24, 79, 21);
    DBEdtFEC_PROC->setToolTip(QStringLiteral("Fecha de proceso (%1)").arg(rtl::formatSettings().shortDateHint()));
    LblFEC_PROC->setBuddy(DBEdtFEC_PROC);

    QsFEC_PROC = new TQsFecha(surface);
    QsFEC_PROC->setObjectName(QStringLiteral("QsFEC_PROC"));
    QsFEC_PROC->setGeometry(95, 21, 28, 28);
    QsFEC_PROC->setAutoRaise(true);
    QsFEC_PROC->setIcon(Glifo(TGlifo::Calendario));
    QsFEC_PROC->setToolTip(QStringLiteral("Elegir la fecha de proceso en el calendario"));
}

void TFrmBpPdico::crearBotones()
{
    QSDBQbe1->setProperty("Tag", 1);
    QSDBQbe1->CamposExcluidos = {QStringLiteral("FEC_CAPI"), QStringLiteral("CON_DICO")};

    BitBtnError = new QPushButton(Glifo(TGlifo::Errores), QStringLiteral("Errores"), PnlOkCancel);
    BitBtnError->setObjectName(QStringLiteral("BitBtnError"));
    BitBtnError->setGeometry(237, 9, 83, 31);
    BitBtnError->setToolTip(QStringLiteral("Reporte Errores"));
    BitBtnError->setDefault(true);
}

void TFrmBpPdico::crearPaginas()
{
    PageControl1 = new QTabWidget(ScBFrm->Contenido());
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(15, 64, 655, 249);
    crearPaginaRegistros();
    crearPaginaProgreso();
    TAnclas::Anclar(PageControl1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
}

void TFrmBpPdico::crearPaginaRegistros()
{
    TabRegProc = new QWidget;
    TabRegProc->setObjectName(QStringLiteral("TabRegProc"));
    PageControl1->addTab(TabRegProc, QStringLiteral("Registros a Procesar"));

    Panel1 = new QWidget(TabRegProc);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(21);
    LblNroRegi = etiqueta(Panel1, QStringLiteral("LblNroRegi"), QStringLiteral("Nro Registros: "), 3, 3);
    LblNroRegi->setFixedWidth(400);

    DBGrid1 = new TDBGrid(TabRegProc);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    QFont titulos(QStringLiteral("Tahoma"));
    titulos.setPointSize(8);
    DBGrid1->setTitleFont(titulos);
    const struct { const char *campo; int ancho; } columnas[] = {
        {"RMT_PRES", 0},   {"COD_EMPL", 80},  {"APE_EMPL", 150}, {"NOM_EMPL", 150}, {"NRO_CONT", 64},
        {"IND_ACTI", 64},  {"COD_PRES", 55},  {"NOM_PRES", 200}, {"COD_TERC", 80},  {"NOM_TERC", 200},
        {"FEC_DESE", 64},  {"FEC_CAPI", 64},  {"VAL_PRES", 100}, {"PLZ_PRES", 64},  {"NUM_CUOT", 0},
        {"VAL_CUOT", 100}, {"CAP_PAGA", 100}, {"INT_PAGA", 100}, {"COD_ARBO", 50},  {"IDE_ARBO", 64},
        {"COD_NIV1", 45},  {"COD_NIV2", 45},  {"COD_NIV3", 45},  {"COD_NIV4", 45},  {"COD_NIV5", 45},
        {"COD_NIV6", 45},  {"COD_NIV7", 45},  {"RMT_NIVE", 64},
    };
    for (const auto &c : columnas) {
        const QString campo = QString::fromLatin1(c.campo);
        rtl::Field *f = DtmBpPdico ? DtmBpPdico->QryBpPdico->findField(campo) : nullptr;
        DBGrid1->addColumn(campo, c.ancho > 0 ? AnchoTitulo(*DBGrid1, f ? f->displayLabel() : campo, c.ancho) : 0);
    }
    AjustarTitulos(*DBGrid1);

    auto *layout = new QVBoxLayout(TabRegProc);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(DBGrid1, 1);
}

void TFrmBpPdico::crearPaginaProgreso()
{
    TabProgreso = new QWidget;
    TabProgreso->setObjectName(QStringLiteral("TabProgreso"));
    PageControl1->addTab(TabProgreso, CaptionProgreso);

    GroupBox3 = new QGroupBox(TabProgreso);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setGeometry(13, 23, 620, 94);

    GgePorProc = new TGauge(GroupBox3);
    GgePorProc->setObjectName(QStringLiteral("GgePorProc"));
    GgePorProc->setGeometry(17, 67, 586, 14);
    GgePorProc->setForeColor(QColor(0, 255, 0));
    GgePorProc->setFont(arialNegrilla());
    GgePorProc->setMaxValue(0);
    GgePorProc->setProgress(0);

    Label5 = etiqueta(GroupBox3, QStringLiteral("Label5"), QStringLiteral("Último Empleado Liquidado:"), 17, 24);
    Label6 = etiqueta(GroupBox3, QStringLiteral("Label6"), QStringLiteral("Tiempo Transcurrido:"), 17, 44);
    for (QLabel *l : {Label5, Label6}) {
        l->setFont(arialNegrilla());
        l->adjustSize();
    }
    LblNomEmpl = etiqueta(GroupBox3, QStringLiteral("LblNomEmpl"), QStringLiteral("Último Empleado"), 175, 24);
    LblEllapsed = etiqueta(GroupBox3, QStringLiteral("LblEllapsed"), QString(), 175, 44);
    // Room up to the count on the right; the count grows leftwards from the
    // gauge's right edge.
    LblNomEmpl->setFixedWidth(300);
    LblEllapsed->setFixedWidth(300);
    LblItemActual = etiqueta(GroupBox3, QStringLiteral("LblItemActual"), QStringLiteral("0 de 0"), 571, 24);
    QFont negrilla = font();
    negrilla.setBold(true);
    LblItemActual->setFont(negrilla);
    LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LblItemActual->setGeometry(603 - 128, 24, 128, LblItemActual->sizeHint().height());

    BitBtnActualizar = new QPushButton(Glifo(TGlifo::Actualizar), QStringLiteral("Actualizar"), TabProgreso);
    BitBtnActualizar->setObjectName(QStringLiteral("BitBtnActualizar"));
    BitBtnActualizar->setGeometry(277, 124, 94, 29);
    BitBtnActualizar->setToolTip(QStringLiteral("Actualizar el estado del proceso"));
}

void TFrmBpPdico::crearDatos()
{
    DtsFormFields = new rtl::DataSource(this);
    DtsFormFields->setObjectName(QStringLiteral("DtsFormFields"));
    if (DtmBpPdico) {
        DtmBpPdico->QryBpPdico->setRemoteServer(DCOMCnction);
        DtmBpPdico->QryGnDigif->setRemoteServer(DCOMCnction);
        DtsFormFields->setDataSet(DtmBpPdico->CdsFormFields);
    }
    DBEdtFEC_PROC->setDataSource(DtsFormFields);
    DBEdtFEC_PROC->setDataField(QStringLiteral("FEC_PROC"));
    QsFEC_PROC->setDataSource(DtsFormFields);
    QsFEC_PROC->setDataField(QStringLiteral("FEC_PROC"));
    DBGrid1->setDataSource(DtsFrm);
}

void TFrmBpPdico::conectarManejadores()
{
    connect(DtsFrm, &rtl::DataSource::stateChange, this,
            [this] { EjecutarManejador([this] { DtsFrmStateChange(DtsFrm); }); });
    connect(DtsFormFields, &rtl::DataSource::dataChange, this, [this](rtl::Field *field) {
        EjecutarManejador([this, field] { DtsFormFieldsDataChange(DtsFormFields, field); });
    });
    QSDBQbe1->OnClick = [this] { QSDBQbe1Click(); };
    QSDBQbe1->OnSetupParametros = [this] { QSDBQbe1SetupParametros(); };
    connect(BitBtnAcepta, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnAceptaClick(BitBtnAcepta); }); });
    connect(BitBtnActualizar, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnActualizarClick(BitBtnActualizar); }); });
    connect(BitBtnError, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnErrorClick(BitBtnError); }); });
}

// ---- selection

void TFrmBpPdico::FormCreate()
{
    DtsFrm->setDataSet(DtmBpPdico->QryBpPdico);
    connect(DtmBpPdico->QryBpPdico, &rtl::DataSet::rowsAppended, this, [this] { mostrarRecepcion(); });
    QSDBQbe1->setDataSet(DtmBpPdico->QryBpPdico);
    gStNombProg = QStringLiteral("QBpPdico");
    TFrmFormaProcesos::FormCreate();
    PageControl1->setCurrentWidget(TabRegProc);
    mostrarPaginaProgreso(false);
    BitBtnAcepta->setEnabled(false);
    BitBtnError->setEnabled(false);
}

void TFrmBpPdico::cmbEmpresaChange()
{
    TFrmFormaProcesos::cmbEmpresaChange();
    // The selection was the old company's: closed, as a new date closes it.
    if (DtmBpPdico)
        DtmBpPdico->QryBpPdico->close();
    DtmGnLibre->gSmCodigoEmpresa = qint16(Application()->Tag());
    try {
        const rtl::Variant valor = DtmBpPdico->VerDigiFlags(QStringLiteral("Q0000134"));
        if (valor != rtl::Variant(QStringLiteral("N")) && valor.compare(rtl::Variant::fromInt32(0)) > 0)
            gInNroMeses = valor.toInt32();
    } catch (...) {
        gInNroMeses = 4;
    }
}

QString TFrmBpPdico::CodiUsua() const
{
    return gStCodiUsua;
}

void TFrmBpPdico::QSDBQbe1Click()
{
    SClientDataSet *cds = DtmBpPdico->CdsFormFields;
    DBEdtFEC_PROC->UpdateRecord();
    if (DtmBpPdico->CdsFormFieldsFEC_PROC->isNull()) {
        DBEdtFEC_PROC->setFocus();
        throw rtl::Exception(FechaObligatoria);
    }
    if (cds->isEditing())
        cds->post();
}

rtl::TDateTime TFrmBpPdico::FechaCapitalizacion(rtl::TDateTime pDtFecProc, qint32 pInMeses)
{
    return rtl::IncMonth(pDtFecProc, -qint64(pInMeses));
}

void TFrmBpPdico::QSDBQbe1SetupParametros()
{
    const rtl::TDateTime proceso = DtmBpPdico->CdsFormFieldsFEC_PROC->asDateTime();
    DtmBpPdico->QryBpPdico->paramByName(QStringLiteral("P_FEC_CAPI"))
        .setAsDateTime(FechaCapitalizacion(proceso, gInNroMeses));
    // The server lists only the loans of the company sent with the fetch.
    rtl::Params &params = DtmBpPdico->QryBpPdico->params();
    const QString empresa = QStringLiteral("PSM_COD_EMPR");
    rtl::Param *p = params.findParam(empresa);
    if (!p)
        p = &params.createParam(rtl::FieldType::SmallInt, empresa);
    p->setAsSmallInt(qint16(Application()->Tag()));
}

void TFrmBpPdico::DtsFormFieldsDataChange(QObject *, rtl::Field *)
{
    DtmBpPdico->QryBpPdico->close();
}

void TFrmBpPdico::DtsFrmStateChange(QObject *)
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    actualizarBotonAcepta();
    // Busy while the rows of a search arrive; the count is the selection's
    // once it is whole.
    ProgressBar1->setRange(0, qry->fetching() ? 0 : 100);
    ProgressBar1->setValue(0);
    if (qry->fetching()) {
        mostrarRecepcion();
        return;
    }
    LblNroRegi->setText(QStringLiteral("Nro Registros: 0"));
    if (qry->state() == rtl::DataSetState::Browse)
        LblNroRegi->setText(QStringLiteral("Nro Registros: ") + QString::number(qry->recordCount()));
}

void TFrmBpPdico::mostrarRecepcion()
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    if (qry->fetching())
        LblNroRegi->setText(RecibiendoRegistros.arg(qry->storedRowCount()));
}

void TFrmBpPdico::actualizarBotonAcepta()
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    BitBtnAcepta->setEnabled(!m_enEjecucion && qry->active() && !qry->fetching() && !qry->isEmpty());
}

void TFrmBpPdico::FijarFechaProceso(const QDate &pDtFecha)
{
    SClientDataSet *cds = DtmBpPdico->CdsFormFields;
    if (!cds->isEditing())
        cds->edit();
    DtmBpPdico->CdsFormFieldsFEC_PROC->setAsDateTime(rtl::FromQDate(pDtFecha));
    cds->post();
}

// ---- run and results

void TFrmBpPdico::mostrarPaginaProgreso(bool pBoVisible)
{
    PageControl1->setTabVisible(PageControl1->indexOf(TabProgreso), pBoVisible);
}

// While a run waits the search, the date, the company and the run button
// are locked: a second run would delete this one's registry and log rows.
void TFrmBpPdico::bloquear(bool pBoEnEjecucion)
{
    m_enEjecucion = pBoEnEjecucion;
    QSDBQbe1->setEnabled(!pBoEnEjecucion);
    DBEdtFEC_PROC->setReadOnly(pBoEnEjecucion);
    QsFEC_PROC->setEnabled(!pBoEnEjecucion);
    cmbEmpresa->setEnabled(!pBoEnEjecucion);
    actualizarBotonAcepta();
}

void TFrmBpPdico::BitBtnAceptaClick(QObject *)
{
    if (m_enEjecucion)
        throw rtl::Exception(RunEnCurso);
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    if (!qry->active() || qry->isEmpty())
        throw rtl::Exception(SinRegistros);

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
    m_resumen.clear();
    bloquear(true);
    try {
        ejecutar();
    } catch (...) {
        if (self) {
            bloquear(false);
            qry->close();
        }
        throw;
    }
    if (!self)
        return;
    bloquear(false);
    qry->close();
}

void TFrmBpPdico::ejecutar()
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    const qint16 empresa = qint16(Application()->Tag());
    const rtl::Variant solicitud = rtl::VarArrayOf({
        rtl::Variant::fromString(qry->commandText()),
        rtl::Variant::fromInt32(empresa),
        rtl::Variant::fromInt32(gInSessionID),
        rtl::Variant::fromString(DtmBpPdico->CdsFormFields->xmlData()),
        rtl::Variant::fromInt32(gInNroMeses),
    });

    // The worker is freed on every path out of here, after it has ended; the
    // form knows it while it waits.
    auto worker = std::make_unique<TThLiquidador>(true);
    worker->setPriority(QThread::HighPriority);
    worker->setDataIn(solicitud);
    QPointer<TFrmBpPdico> self(this);
    struct Olvidar
    {
        QPointer<TFrmBpPdico> &form;
        ~Olvidar()
        {
            if (form)
                form->m_worker = nullptr;
        }
    } olvidar{self};
    m_worker = worker.get();
    worker->start();

    mostrarPaginaProgreso(true);
    procesarMensajes();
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
    esperarFin(*worker);
    if (!self || worker->Cancelado())
        return; // given up: the run goes on in the server, nothing to show

    // The worker's own failure is the one the user reads; a server lost
    // during the run leaves the progress page for "Actualizar" later.
    if (worker->fatalException()) {
        if (!worker->ServidorPerdido())
            mostrarPaginaProgreso(false);
        throw rtl::Exception(worker->fatalMessage());
    }

    QVector<rtl::Variant> progreso{
        rtl::VarArrayOf({rtl::Variant::fromInt32(empresa), rtl::Variant::fromInt32(gInSessionID)}),
        rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    DCOMCnction->callMethod(QStringLiteral("Progreso"), progreso);

    mostrarPaginaProgreso(false);
    gDtHorFina = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    procesarMensajes();
    if (!self)
        return;

    const bool conErrores = worker->FInResultado != 0;
    m_resumen = ResumenEjecucion(gDtHorInic, gDtHorFina, progreso[1].at(2).toInt32(), qry->recordCount(), conErrores);
    MostrarMensaje(CaptionResultado, m_resumen, conErrores ? TIconoMensaje::Error : TIconoMensaje::Informacion);
    if (!self)
        return; // freed while the summary was open
    BitBtnError->setEnabled(conErrores);
    procesarMensajes();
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
    RefrescarEstado(DCOMCnction, qint16(Application()->Tag()), gInSessionID, GgePorProc, LblNomEmpl, LblEllapsed,
                    LblItemActual, gDtHorInic);
}

void TFrmBpPdico::BitBtnErrorClick(QObject *)
{
    DtmGnLibre->GenerarRptError(gInSessionID, QryGnEmpre, false);
}

// The unattended export: the report is prepared as the button does, its
// preview closed as soon as it opens, and the pages written by the export
// that the file's suffix names (pdf, txt, docx), or saved as a prepared
// report (qbpr) that the preview opens again.
void TFrmBpPdico::ExportarReporteErrores(const QString &pStArchivo)
{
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
        throw rtl::Exception(QStringLiteral("El reporte se exporta a archivos .pdf, .txt, .docx o .qbpr, no a '%1'.").arg(pStArchivo));
    // The preview is closed once it shows; the report's data may be read
    // while events are handled, so the closer waits for the preview itself.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, &closer, [&closer] {
        if (QWidget *preview = QApplication::activeModalWidget(); preview && preview->inherits("rtl::report::PreviewWindow")) {
            closer.stop();
            preview->close();
        }
    });
    closer.start();
    BitBtnErrorClick(BitBtnError);
    closer.stop();
    if (preparado)
        rtl::report::savePrepared(DtmGnLibre->RptErrores->prepared(), pStArchivo);
    else
        exportador->exportTo(DtmGnLibre->RptErrores->prepared(), pStArchivo);
}
