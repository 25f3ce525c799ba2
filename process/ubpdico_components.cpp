// TFrmBpPdico: the components the form creates (its stored definitions)
// and the handlers they are wired to.
#include "process/ubpdico.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/dbedit.h"
#include "host/forms/dbgrid.h"
#include "host/forms/ggauge.h"
#include "host/forms/glifos.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"
#include "host/forms/scrollbox.h"
#include "host/forms/titulosgrid.h"
#include "host/session/mensajes.h"
#include "platform/core/locale.h"
#include "platform/data/datasource.h"
#include "process/dbpdico.h"
#include "process/historial.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QFont boldArial()
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(8);
    f.setBold(true);
    return f;
}

// The label is sized to the text it is created with. One whose text changes later needs a width
// from the caller, or the new text is cut.
QLabel *addLabel(QWidget *parent, const QString &name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();
    return l;
}

} // namespace

// Only builds and places the controls. They are bound to the FEC_PROC field later, in
// createDataLinks(), because DtsFormFields does not exist yet.
void TFrmBpPdico::createDateControls()
{
    QWidget *surface = ScBFrm->Contenido();
    LblFEC_PROC = addLabel(surface, QStringLiteral("LblFEC_PROC"), QStringLiteral("&Fecha Proceso"), 15, 8);

    DBEdtFEC_PROC = new TDBEdit(surface);
    DBEdtFEC_PROC->setObjectName(QStringLiteral("DBEdtFEC_PROC"));
    DBEdtFEC_PROC->setGeometry(15, 24, 79, 21);
    DBEdtFEC_PROC->setToolTip(QStringLiteral("Fecha de proceso (%1)").arg(rtl::formatSettings().shortDateHint()));
    // The "&" in the caption works as a shortcut only with a buddy: Alt+F then moves the focus to
    // the date editor.
    LblFEC_PROC->setBuddy(DBEdtFEC_PROC);

    QsFEC_PROC = new TQsFecha(surface);
    QsFEC_PROC->setObjectName(QStringLiteral("QsFEC_PROC"));
    QsFEC_PROC->setGeometry(95, 21, 28, 28);
    QsFEC_PROC->setAutoRaise(true);
    QsFEC_PROC->setIcon(Glifo(TGlifo::Calendario));
    QsFEC_PROC->setToolTip(QStringLiteral("Elegir la fecha de proceso en el calendario (Alt+Abajo o F4)"));
    QsFEC_PROC->setAccessibleName(QStringLiteral("Calendario de la fecha de proceso"));
    QsFEC_PROC->setEditor(DBEdtFEC_PROC);
}

void TFrmBpPdico::createButtons()
{
    QSDBQbe1->setProperty("Tag", 1);
    QSDBQbe1->CamposExcluidos = {QStringLiteral("FEC_CAPI"), QStringLiteral("CON_DICO")};

    BitBtnError = new QPushButton(Glifo(TGlifo::Errores), QStringLiteral("Err&ores"), PnlOkCancel); // Alt+R is the host's menu
    BitBtnError->setObjectName(QStringLiteral("BitBtnError"));
    BitBtnError->setGeometry(237, 9, 83, 31);
    BitBtnError->setToolTip(QStringLiteral("Reporte Errores"));
    BitBtnError->setDefault(true);
}

// The order of the addTab() calls is the order of the tabs: selection, then progress;
// createRunControls() appends the history later. Panel1 and PageControl1 must exist by then.
void TFrmBpPdico::createPages()
{
    PageControl1 = new QTabWidget(ScBFrm->Contenido());
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(15, 64, 655, 249);
    createSelectionPage();
    createProgressPage();
    // The pages (and the grid in them) take the room a larger window gives;
    // the buttons below keep their distance from the bottom.
    TAnclas::Anclar(PageControl1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    TAnclas::Anclar(PnlOkCancel, Qt::LeftEdge | Qt::BottomEdge);
}

void TFrmBpPdico::createSelectionPage()
{
    // Created without a parent, as addTab() hands the page to the tab widget, which then owns it.
    TabRegProc = new QWidget;
    TabRegProc->setObjectName(QStringLiteral("TabRegProc"));
    PageControl1->addTab(TabRegProc, QStringLiteral("Registros a Procesar"));

    Panel1 = new QWidget(TabRegProc);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(21);
    LblNroRegi = addLabel(Panel1, QStringLiteral("LblNroRegi"), QStringLiteral("Nro Registros: "), 3, 3);
    // The label runs from 3 to 403, which leaves the place at 410 free for the "Simular" button
    // that createRunControls() puts on the same panel.
    LblNroRegi->setFixedWidth(400);

    DBGrid1 = new TDBGrid(TabRegProc);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    QFont titulos(QStringLiteral("Tahoma"));
    titulos.setPointSize(8);
    DBGrid1->setTitleFont(titulos);
    DBGrid1->setAccessibleName(QStringLiteral("Registros a procesar"));
    // A width of 0, as RMT_PRES and NUM_CUOT have, reaches addColumn() as 0. Other widths go
    // through AnchoTitulo() together with the column's title.
    const struct
    {
        const char *campo;
        int ancho;
    } columnas[] = {
        {"RMT_PRES", 0},   {"COD_EMPL", 80},  {"APE_EMPL", 150}, {"NOM_EMPL", 150}, {"NRO_CONT", 64},  {"IND_ACTI", 64},
        {"COD_PRES", 55},  {"NOM_PRES", 200}, {"COD_TERC", 80},  {"NOM_TERC", 200}, {"FEC_DESE", 64},  {"FEC_CAPI", 64},
        {"VAL_PRES", 100}, {"PLZ_PRES", 64},  {"NUM_CUOT", 0},   {"VAL_CUOT", 100}, {"CAP_PAGA", 100}, {"INT_PAGA", 100},
        {"COD_ARBO", 50},  {"IDE_ARBO", 64},  {"COD_NIV1", 45},  {"COD_NIV2", 45},  {"COD_NIV3", 45},  {"COD_NIV4", 45},
        {"COD_NIV5", 45},  {"COD_NIV6", 45},  {"COD_NIV7", 45},  {"RMT_NIVE", 64},
    };
    for (const auto &c : columnas) {
        const QString campo = QString::fromLatin1(c.campo);
        // Without the data module, or when the query has no such field, the field's name serves as
        // the title, so the grid can still be built.
        rtl::Field *f = DtmBpPdico ? DtmBpPdico->QryBpPdico->findField(campo) : nullptr;
        DBGrid1->addColumn(campo, c.ancho > 0 ? AnchoTitulo(*DBGrid1, f ? f->displayLabel() : campo, c.ancho) : 0);
    }
    AjustarTitulos(*DBGrid1);

    auto *layout = new QVBoxLayout(TabRegProc);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    // The stretch of 1 gives the grid the height that is left, while Panel1 keeps its fixed 21
    // pixels.
    layout->addWidget(DBGrid1, 1);
}

// The values set here are placeholders: a gauge with maximum 0 and a count of "0 de 0".
// SeguirCorridaEnCurso() passes these same controls to IniciarEstado() when there is a run to
// show.
void TFrmBpPdico::createProgressPage()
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
    GgePorProc->setFont(boldArial());
    GgePorProc->setMaxValue(0);
    GgePorProc->setProgress(0);
    GgePorProc->setAccessibleName(QStringLiteral("Avance del proceso"));

    Label5 = addLabel(GroupBox3, QStringLiteral("Label5"), QStringLiteral("Último Empleado Liquidado:"), 17, 24);
    Label6 = addLabel(GroupBox3, QStringLiteral("Label6"), QStringLiteral("Tiempo Transcurrido:"), 17, 44);
    // addLabel() measured the captions in the font they had then. Bold text is wider, so they are
    // measured again after the change.
    for (QLabel *l : {Label5, Label6}) {
        l->setFont(boldArial());
        l->adjustSize();
    }
    LblNomEmpl = addLabel(GroupBox3, QStringLiteral("LblNomEmpl"), QStringLiteral("Último Empleado"), 175, 24);
    LblEllapsed = addLabel(GroupBox3, QStringLiteral("LblEllapsed"), QString(), 175, 44);
    // Room up to the count on the right; the count grows leftwards from the
    // gauge's right edge.
    LblNomEmpl->setFixedWidth(300);
    // This label is created empty, so its first size has no room for the elapsed time that is
    // written later.
    LblEllapsed->setFixedWidth(300);
    LblItemActual = addLabel(GroupBox3, QStringLiteral("LblItemActual"), QStringLiteral("0 de 0"), 571, 24);
    QFont negrilla = font();
    negrilla.setBold(true);
    // The font comes before the geometry below, because sizeHint() takes the height from it.
    LblItemActual->setFont(negrilla);
    LblItemActual->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The gauge ends at 17 + 586 = 603. A box 128 wide therefore starts at 475, exactly where
    // LblNomEmpl ends (175 + 300), so the two share the row without overlapping.
    LblItemActual->setGeometry(603 - 128, 24, 128, LblItemActual->sizeHint().height());

    BitBtnActualizar = new QPushButton(Glifo(TGlifo::Actualizar), QStringLiteral("&Actualizar"), TabProgreso);
    BitBtnActualizar->setObjectName(QStringLiteral("BitBtnActualizar"));
    // The group box ends at 23 + 94 = 117, so the button at 124 sits just below it.
    BitBtnActualizar->setGeometry(277, 124, 94, 29);
    BitBtnActualizar->setToolTip(QStringLiteral("Actualizar el estado del proceso"));
}

// Binds controls that must already exist, so the constructor calls it after the pages are built.
// It comes before connectHandlers(), so attaching the data set here cannot set off
// DtsFormFieldsDataChange().
void TFrmBpPdico::createDataLinks()
{
    DtsFormFields = new rtl::DataSource(this);
    DtsFormFields->setObjectName(QStringLiteral("DtsFormFields"));
    if (DtmBpPdico) {
        // Both queries read through the form's own connection; a run or simulation uses the
        // separate one that its worker opens.
        DtmBpPdico->QryBpPdico->setRemoteServer(DCOMCnction);
        DtmBpPdico->QryGnDigif->setRemoteServer(DCOMCnction);
        DtsFormFields->setDataSet(DtmBpPdico->CdsFormFields);
    }
    DBEdtFEC_PROC->setDataSource(DtsFormFields);
    DBEdtFEC_PROC->setDataField(QStringLiteral("FEC_PROC"));
    // The calendar and the editor share one source and one field, so both work on the same process
    // date.
    QsFEC_PROC->setDataSource(DtsFormFields);
    QsFEC_PROC->setDataField(QStringLiteral("FEC_PROC"));
    // DtsFrm receives its data set later, in FormCreate(); the grid is linked to the source
    // beforehand.
    DBGrid1->setDataSource(DtsFrm);
}

// Must run after createRunControls(), since it reads the members of Historial and places
// BitBtnSimular.
void TFrmBpPdico::orderForKeyboard()
{
    // Top to bottom, left to right: the company, the date, the search, the
    // pages with the grid, then the buttons.
    // Each page's controls follow the tabs; a hidden page's are passed over.
    const QList<QWidget *> order{cmbEmpresa,
                                 DBEdtFEC_PROC,
                                 QsFEC_PROC,
                                 QSDBQbe1,
                                 PageControl1,
                                 BitBtnSimular,
                                 DBGrid1,
                                 BitBtnActualizar,
                                 Historial->Tabla,
                                 Historial->BtnActualizar,
                                 Historial->BtnMas,
                                 Historial->BtnResumen,
                                 Historial->BtnErrores,
                                 Historial->BtnReversar,
                                 BitBtnAcepta,
                                 BitBtnError};
    // Each call links one neighbour to the next, so the loop starts at 1: the sixteen controls
    // give fifteen links.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The handlers refuse an action by throwing rtl::Exception, and Qt does not support an exception
// leaving a slot. The signals connected here therefore go through EjecutarManejador(); a new one
// should do the same.
void TFrmBpPdico::connectHandlers()
{
    connect(DtsFrm, &rtl::DataSource::stateChange, this, [this] { EjecutarManejador([this] { DtsFrmStateChange(DtsFrm); }); });
    // A change of the process date closes the selection, so rows found for the old date cannot be
    // run. Closing it changes the state of DtsFrm, whose handler above then updates the count and
    // the run buttons.
    connect(DtsFormFields, &rtl::DataSource::dataChange, this,
            [this](rtl::Field *field) { EjecutarManejador([this, field] { DtsFormFieldsDataChange(DtsFormFields, field); }); });
    // These two are plain callbacks, not signals: an exception, such as the one for a missing
    // process date, goes straight back to the search component that made the call.
    QSDBQbe1->OnClick = [this] { QSDBQbe1Click(); };
    QSDBQbe1->OnSetupParametros = [this] { QSDBQbe1SetupParametros(); };
    connect(BitBtnAcepta, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnAceptaClick(BitBtnAcepta); }); });
    connect(BitBtnActualizar, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnActualizarClick(BitBtnActualizar); }); });
    connect(BitBtnError, &QPushButton::clicked, this, [this] { EjecutarManejador([this] { BitBtnErrorClick(BitBtnError); }); });
}
