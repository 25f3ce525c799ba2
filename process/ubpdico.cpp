// TFrmBpPdico: the form's life, its process date and the search of the
// loans to process.
#include "process/ubpdico.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/dbedit.h"
#include "host/forms/qsdbqbe.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "process/dbpdico.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

QPointer<TFrmBpPdico> FrmBpPdico;

const QString TFrmBpPdico::CaptionProgreso = QStringLiteral("Estadísticas del Proceso");

namespace {

const QString TituloProceso = QStringLiteral("Proceso Créditos Difícil Cobro");
const QString FechaObligatoria = QStringLiteral("La fecha de proceso es obligatoria");
const QString RecibiendoRegistros = QStringLiteral("Recibiendo registros: %1…");

} // namespace

TFrmBpPdico::TFrmBpPdico(QWidget *parent) : TFrmFormaProcesos(parent)
{
    setObjectName(QStringLiteral("FrmBpPdico"));
    // Known by its name from creation on, as the creation handler needs it
    // (the company's country code is read from the form).
    if (!FrmBpPdico)
        FrmBpPdico = this;
    NotasQuelvo->setTitulo(TituloProceso);
    createDateControls();
    createButtons();
    createPages();
    createDataLinks();
    connectHandlers();
    createRunControls();
    orderForKeyboard();
}

TFrmBpPdico::~TFrmBpPdico()
{
    // Freed while a run waits (the host unloads it or frees its window): the
    // worker must not outlive what it reports to.
    AbandonarEjecucion();
}

// ---- selection

void TFrmBpPdico::FormCreate()
{
    DtsFrm->setDataSet(DtmBpPdico->QryBpPdico);
    connect(DtmBpPdico->QryBpPdico, &rtl::DataSet::rowsAppended, this, [this] { showArrivingRows(); });
    QSDBQbe1->setDataSet(DtmBpPdico->QryBpPdico);
    gStNombProg = QStringLiteral("QBpPdico");
    TFrmFormaProcesos::FormCreate();
    PageControl1->setCurrentWidget(TabRegProc);
    showProgressPage(false);
    BitBtnAcepta->setEnabled(false);
    BitBtnError->setEnabled(false);
    // A run of this user left going (the form closed meanwhile) is shown
    // again, on the page the lines above reset.
    m_seguida = 0;
    try {
        SeguirCorridaEnCurso();
    } catch (const rtl::Exception &e) {
        MostrarError(e.message());
    }
}

void TFrmBpPdico::cmbEmpresaChange()
{
    TFrmFormaProcesos::cmbEmpresaChange();
    // The selection was the old company's: closed, as a new date closes it.
    if (DtmBpPdico)
        DtmBpPdico->QryBpPdico->close();
    DtmGnLibre->gSmCodigoEmpresa = qint16(Application()->Tag());
    // A read that fails or a value that is not a number (both raise
    // rtl::Exception) gives 4 months; any other failure is reported.
    try {
        const rtl::Variant valor = DtmBpPdico->VerDigiFlags(QStringLiteral("Q0000134"));
        if (valor != rtl::Variant(QStringLiteral("N")) && valor.compare(rtl::Variant::fromInt32(0)) > 0)
            gInNroMeses = valor.toInt32();
    } catch (const rtl::Exception &) {
        gInNroMeses = 4;
    }
    if (TabHistorial)
        CargarHistorial();
    SeguirCorridaEnCurso();
}

QString TFrmBpPdico::CodiUsua() const
{
    return gStCodiUsua;
}

void TFrmBpPdico::QSDBQbe1Click()
{
    SClientDataSet *cds = DtmBpPdico->CdsFormFields;
    // The typed text may still be only in the edit; it has to reach the field before the null test
    // below.
    DBEdtFEC_PROC->UpdateRecord();
    if (DtmBpPdico->CdsFormFieldsFEC_PROC->isNull()) {
        DBEdtFEC_PROC->setFocus();
        throw rtl::Exception(FechaObligatoria);
    }
    // Ends the edit, so the date is a posted record by the time the search parameters and the run
    // request take it.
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
    DtmBpPdico->QryBpPdico->paramByName(QStringLiteral("P_FEC_CAPI")).setAsDateTime(FechaCapitalizacion(proceso, gInNroMeses));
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
    // The rows on show were chosen for the former date. Closing them prevents a run that pairs the
    // old selection with the new date, which is sent from CdsFormFields.
    DtmBpPdico->QryBpPdico->close();
}

void TFrmBpPdico::DtsFrmStateChange(QObject *)
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    updateRunButton();
    // Busy while the rows of a search arrive; the count is the selection's
    // once it is whole.
    ProgressBar1->setRange(0, qry->fetching() ? 0 : 100);
    ProgressBar1->setValue(0);
    if (qry->fetching()) {
        showArrivingRows();
        return;
    }
    LblNroRegi->setText(QStringLiteral("Nro Registros: 0"));
    if (qry->state() == rtl::DataSetState::Browse)
        LblNroRegi->setText(QStringLiteral("Nro Registros: ") + QString::number(qry->recordCount()));
}

void TFrmBpPdico::showArrivingRows()
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    if (qry->fetching())
        LblNroRegi->setText(RecibiendoRegistros.arg(qry->storedRowCount()));
}

void TFrmBpPdico::updateRunButton()
{
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    BitBtnAcepta->setEnabled(!m_running && !m_simulando && qry->active() && !qry->fetching() && !qry->isEmpty());
    // The simulation is offered whenever the run is.
    if (BitBtnSimular)
        BitBtnSimular->setEnabled(BitBtnAcepta->isEnabled());
}

void TFrmBpPdico::FijarFechaProceso(const QDate &pDtFecha)
{
    SClientDataSet *cds = DtmBpPdico->CdsFormFields;
    // An edit the user has already begun is continued; the post then leaves a finished record,
    // just as QSDBQbe1Click does.
    if (!cds->isEditing())
        cds->edit();
    DtmBpPdico->CdsFormFieldsFEC_PROC->setAsDateTime(rtl::FromQDate(pDtFecha));
    cds->post();
}
