#pragma once

#include "host/forms/frmformaprocesos.h"
#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "process/corridas.h"

#include <QPointer>
#include <optional>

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
    // The server's simulation of the run over the selection: its summary,
    // and its error lines for "Errores"; nothing is written.
    void BitBtnSimularClick(QObject *Sender);

    // ---- a run of the company still going, shown again
    // Asks the server for the user's run of the company still going and, if
    // there is one, follows it on the progress page until it ends; then its
    // summary and error report are the form's.
    void SeguirCorridaEnCurso();
    // The run followed, 0 when none.
    qint32 CorridaSeguida() const noexcept { return m_seguida; }
    // Reads the followed run's state; its end is shown when it has ended.
    void RevisarCorridaSeguida();
    // How often the followed run is read (ms).
    int IntervaloSeguimientoMs = 20'000;

    // ---- history
    // Reads the company's runs into the history page.
    void CargarHistorial();
    // A run's summary, its error report, its reversal (asked first).
    void VerResumenCorrida(const TCorrida &pCorrida);
    void VerErroresCorrida(const TCorrida &pCorrida);
    void ReversarCorrida(const TCorrida &pCorrida);
    // The steps of an unattended host.
    void Simular() override;
    QString Reversar(qint32 pInCorrida) override;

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
    // True while a simulation waits for the server.
    bool Simulando() const noexcept { return m_simulando; }
    // The simulation's wait, with its "Cancelar"; nullptr when none.
    class QProgressDialog *DlgSimulacion = nullptr;
    // Gives up the wait for the run in progress: the worker's call is
    // cancelled and the worker joined; the run goes on in the server. The
    // form's run then ends without a summary. Nothing happens without a run.
    void AbandonarEjecucion();
    // Asks before a run, naming the company, the dates, the count and the
    // balance of the selection; false when the answer is no.
    bool ConfirmarCorrida();
    // The balance recorded by the caller's latest run of the company, when
    // the server tells it.
    std::optional<double> SaldoUltimaCorrida(qint16 pSmEmpresa);
    // The balance the last run recorded, once it ended.
    std::optional<double> SaldoRegistrado() const { return m_saldo; }
    // True when the last summary is a simulation's.
    bool UltimoFueSimulacion() const noexcept { return m_simulacion.has_value(); }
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
    QPushButton *BitBtnSimular = nullptr;
    QWidget *TabHistorial = nullptr;
    class THistorialCorridas *Historial = nullptr;
    class QTimer *TmrSeguimiento = nullptr;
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

    void createRunControls();
    rtl::Variant solicitudCorrida() const; // the request of "Procesar" and "Simular"
    void runAndWait();
    // Handles the interface's events until the worker has ended.
    static void waitForWorker(class TThLiquidador &pWorker);
    void showProgressPage(bool pBoVisible);
    void lockForRun(bool pBoEnEjecucion);
    void lockForSimulation(bool pBoSimulando);
    void lockControls();
    // The end of this form's run: its summary, the history, the controls.
    void terminarCorrida();
    void updateRunButton();
    void showArrivingRows(); // the count of rows received while a search's rows arrive

    bool m_running = false;
    class TThLiquidador *m_worker = nullptr; // the run's or simulation's worker while it waits
    bool m_simulando = false;
    bool m_finMostrado = false; // the run's end shown (by the wait or from a window over it)
    int m_nivelEspera = 0;      // the event loop level of the run's wait
    QString m_summary;
    std::optional<double> m_saldo;
    std::optional<QString> m_simulacion; // the last simulation's error lines
    qint32 m_seguida = 0;                // the run followed while it goes
    qint32 m_sesionSeguida = 0;          // its session
    qint32 m_reporte = 0;                // the run whose lines "Errores" shows; 0: this session's
    void mostrarFinCorrida(const struct TCorrida &pCorrida);
    // The user's run of the company still going, when the server tells one.
    std::optional<TCorrida> corridaEnCurso();
    void reporteDeCorrida(qint32 pInCorrida, const QString &pStTitulo);
};

// The single instance, created by the plug-in's load entry; cleared when the
// form goes.
extern QPointer<TFrmBpPdico> FrmBpPdico;
