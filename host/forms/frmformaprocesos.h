#pragma once

// The host's base process form (unit Ugnproce): the frame that every process
// form of the family derives from. It holds the title strip, the company
// selector, the scroll box for the process's own controls, the button panel
// with the search and run buttons, the progress bar, the status panel, the
// connection to the application server with its login, and the company
// dataset.
//
// Creation follows the platform's order: the constructor builds the
// components (stored definitions), then the creator calls FormCreate(), the
// creation handler, which a process form overrides and which must call the
// base one.

#include "host/data/sclientdataset.h"
#include "host/forms/qnotas.h"
#include "host/forms/qsdbqbe.h"
#include "host/forms/qsfecha.h"
#include "host/forms/scrollbox.h"
#include "platform/data/datasource.h"

#include <QComboBox>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

class SDCOMConnection;

class TFrmFormaProcesos : public QWidget
{
    Q_OBJECT

public:
    explicit TFrmFormaProcesos(QWidget *parent = nullptr);
    ~TFrmFormaProcesos() override;

    // ---- handlers
    // Base set-up: the session globals from the start-up parameters, the
    // connection and its login, the company list; then the company-change
    // event for the company of the start-up parameters (or the first one).
    virtual void FormCreate();
    // The user picked a company: the company tag, gStCodiEmpr and the
    // company dataset follow it. A process form overrides it and calls this
    // first.
    virtual void cmbEmpresaChange();

    // ---- resizing by the host
    void CambiarTamano(qint32 pInAncho, qint32 pInAlto);
    void CambiarAltura(qint32 pInAlto);

    // The company codes in the selector, in its order.
    QList<qint16> Empresas() const;
    // Selects a company as the user would (raises the change event when it
    // changes). Raises rtl::Exception when it is not in the list.
    void ElegirEmpresa(qint16 pSmEmpresa);

    // ---- steps of an unattended run, which the plug-in offers its hosts;
    // each raises rtl::Exception when it fails. Messages shown meanwhile go
    // through the message service. The process date, the run's state, its
    // summary and its error report are a process form's: the base ones say
    // the process has none.
    virtual void FijarFechaProceso(const QDate &pDtFecha);
    // The search with no criteria.
    void BuscarTodo();
    // Clicks the run button; returns when the run has ended or was given up.
    void Ejecutar();
    // Waits, handling events, until no run is in progress.
    void EsperarFinProceso(int pInMilisegundos);
    virtual void ExportarReporteErrores(const QString &pStArchivo);
    // The closing message of the last run ("" when none).
    virtual QString ResumenProceso() const { return {}; }
    // The rows the last search found (0 while closed).
    int Registros() const;
    // True while a run waits (a host asks before it closes or unloads).
    virtual bool ProcesoEnCurso() const { return false; }
    // The simulation of the run over the search's rows, and the reversal of
    // a finished run without asking: a process form's; the base ones raise.
    virtual void Simular();
    virtual QString Reversar(qint32 pInCorrida);

    // ---- components
    TQNotas *NotasQuelvo;
    QWidget *PnlQuelvo;
    QLabel *ImgQuelvo;
    QWidget *PnlMenu;
    QWidget *GridPanel1;
    QLabel *LblEmpresa;
    QComboBox *cmbEmpresa;
    QLabel *LblNitEmpresa;
    QWidget *PnlFrmPrncpal;
    QWidget *Panel2;
    TScrollBox *ScBFrm;
    QFrame *PnlOkCancel;
    TQSDBQbe *QSDBQbe1;
    QPushButton *BitBtnAcepta;
    QFrame *Panel3;
    QProgressBar *ProgressBar1;
    QFrame *PnlStatus;
    QLabel *LblStatus;

    SDCOMConnection *DCOMCnction;
    rtl::DataSource *DtsFrm;
    SClientDataSet *QryGnEmpre;
    rtl::Field *QryGnEmpreCOD_EMPR;
    rtl::Field *QryGnEmpreNOM_EMPR;
    rtl::Field *QryGnEmpreNIT_EMPR;
    rtl::Field *QryGnEmpreBMP_REPO; // the company's logo, as image file bytes
    rtl::Field *QryGnEmprePAI_EMPR; // the company's country code

    // The provider of the company list.
    static const QString ProveedorEmpresas;

protected:
    void ActualizarEstado(); // the status panel's text

private:
    void createTitle();
    void createCompanySelector();
    void createProcessArea();
    void createButtonPanel();
    void createStatusPanel();
    void createDataSets();

    void readSessionGlobals();
    void connectToServer();
    // For the start company's code (checked either way) or, without
    // `forCompany`, for no company yet: the list holds the user's companies.
    void logIn(bool forCompany);
    void loadCompanies();
    void showCompany();
    bool m_loadingCompanies = false;
    // The company the session logged in for (0: none named).
    qint32 m_loginCompany = 0;
};
