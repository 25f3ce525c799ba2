#pragma once

#include "host/forms/frmformaprocesos.h"
#include "platform/core/datetime.h"
#include "platform/core/variant.h"

#include <QPointer>

class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class TDBEdit;
class TDBGrid;
class TGauge;
class TQsFecha;
namespace rtl {
class DataSource;
class Field;
} // namespace rtl

// The process form (unit UBpPdico) that the host embeds: the process date,
// the search of the loans to process, the run with its progress page, the
// summary and the error report.
class TFrmBpPdico : public TFrmFormaProcesos
{
    Q_OBJECT

public:
    explicit TFrmBpPdico(QWidget *parent = nullptr);
    ~TFrmBpPdico() override;

    // ---- handlers
    void FormCreate() override;
    void cmbEmpresaChange() override;
    void QSDBQbe1Click();
    void QSDBQbe1SetupParametros();
    void DtsFormFieldsDataChange(QObject *Sender, rtl::Field *Field);
    void DtsFrmStateChange(QObject *Sender);
    void BitBtnAceptaClick(QObject *Sender);
    void BitBtnActualizarClick(QObject *Sender);
    void BitBtnErrorClick(QObject *Sender);

    QString CodiUsua() const;

    // The latest qualifying capitalisation date for a process date: the
    // process date moved back by pInMeses calendar months (the last day of
    // the month when the day is missing), keeping the time of day.
    static rtl::TDateTime FechaCapitalizacion(rtl::TDateTime pDtFecProc, qint32 pInMeses);

    // The closing message of a run: total time, processed of selected, and
    // the end with or without errors, lines parted by a carriage return.
    static QString ResumenEjecucion(rtl::TDateTime pDtHorInic, rtl::TDateTime pDtHorFina, qint32 pInProcesados,
                                    qint32 pInSeleccionados, bool pBoConErrores);

    // True from the start of a run until its clean-up.
    bool EnEjecucion() const noexcept { return m_running; }
    // Gives up the wait for the run in progress: the worker's call is
    // cancelled and the worker joined; the run goes on in the server. The
    // form's run then ends without a summary. Nothing happens without a run.
    void AbandonarEjecucion();
    // The closing message of the last run ("" before the first).
    const QString &UltimoResumen() const noexcept { return m_summary; }

    // ---- steps of an unattended run
    void FijarFechaProceso(const QDate &pDtFecha) override;
    bool ProcesoEnCurso() const override { return m_running; }
    // The error report as the button prepares it, written by the export
    // that the file's suffix names (pdf, txt, docx) or saved prepared (qbpr).
    void ExportarReporteErrores(const QString &pStArchivo) override;
    QString ResumenProceso() const override { return m_summary; }

    // ---- fields
    rtl::TDateTime gDtHorInic = 0;
    rtl::TDateTime gDtHorFina = 0;
    qint32 gInNroMeses = 0;

    // ---- components
    QLabel *LblFEC_PROC;
    TDBEdit *DBEdtFEC_PROC;
    TQsFecha *QsFEC_PROC;
    QPushButton *BitBtnError;
    QTabWidget *PageControl1;
    QWidget *TabRegProc;
    QWidget *Panel1;
    QLabel *LblNroRegi;
    TDBGrid *DBGrid1;
    QWidget *TabProgreso;
    QGroupBox *GroupBox3;
    TGauge *GgePorProc;
    QLabel *Label5;
    QLabel *Label6;
    QLabel *LblNomEmpl;
    QLabel *LblEllapsed;
    QLabel *LblItemActual;
    QPushButton *BitBtnActualizar;
    rtl::DataSource *DtsFormFields;

private:
    static const QString CaptionProgreso; // the progress page's title

    void createDateControls();
    void createButtons();
    void createPages();
    void createSelectionPage();
    void createProgressPage();
    void createDataLinks();
    void connectHandlers();
    void orderForKeyboard();

    void runAndWait();
    void showProgressPage(bool pBoVisible);
    void lockForRun(bool pBoEnEjecucion);
    void updateRunButton();
    void showArrivingRows(); // the count of rows received while a search's rows arrive

    bool m_running = false;
    class TThLiquidador *m_worker = nullptr; // the run's worker while it waits
    QString m_summary;
};

// The single instance, created by the plug-in's load entry; cleared when the
// form goes.
extern QPointer<TFrmBpPdico> FrmBpPdico;
