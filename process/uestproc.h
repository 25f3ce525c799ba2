#pragma once

// The progress monitor of a process run (unit UEstProc): it reads the run's
// row of the server's process registry GN_RGPRO through the provider
// "DtsPGnRgpro" and shows it on the progress page: the last employee, the
// elapsed time, "n de N" and a gauge whose colour moves from green through
// yellow to red, one step per refresh.

#include "platform/core/datetime.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QLabel;
class QTimer;
class SClientDataSet;
class SDCOMConnection;
class TGauge;

class TEstTimer : public QObject
{
    Q_OBJECT

public:
    // The timer belongs to the library's application object: switched off,
    // 20 000 ms, firing TimerActualizar. The registry dataset has no owner
    // and no parameters yet.
    TEstTimer();
    ~TEstTimer() override;

    // One refresh from the registry; waits EsperaRefresco() ms before it
    // returns, handling events meanwhile.
    void ActEstado();

    // One refresh's move of the colour: towards yellow (red up) in the first
    // half of the run, towards red (green down) in the second, clamped.
    static void PasoDeColor(long double &pRojo, long double &pVerde, long double pPaso, int pInProgress, int pInMaximo);

    QPointer<SDCOMConnection> FDComCnction;
    QPointer<QTimer> FTimer;
    qint16 FCodEmpr = 0;
    qint32 FCantRegis = 0;
    qint32 FInSessionID = 0;
    QPointer<TGauge> FBarra;
    QPointer<QLabel> FLblDesProc;
    QPointer<QLabel> FLblInfo;
    QPointer<QLabel> FLblTiempo;
    QPointer<QLabel> FLblItemActual;
    std::unique_ptr<SClientDataSet> FCdsGnRgpro;
    rtl::TDateTime FDtHorInic = 0;
    double FCodEmpl = 0;
    // Carried in extended precision so that total/2 steps reach the limit.
    long double FColorRojo = 0;
    long double FColorVerde = 0;
    long double FPasosDeColor = 0;

public slots:
    void TimerActualizar();
};

// The monitor of the library; created by the first IniciarEstado.
extern TEstTimer *gEstTimer;

constexpr int IntervaloEstadoMs = 20'000;
// The pause after every refresh, 1 500 ms; events are handled during it.
int EsperaRefresco();
void setEsperaRefresco(int pInMs); // tests

// Prepares the monitor for a new run. The description label is kept from
// an earlier call when none is given.
void IniciarEstado(TGauge *pGauge, qint32 pInCantRegis, QLabel *pLblInfo, QLabel *pLblTiempo, QLabel *pLblItemActual,
                   QLabel *pLblDesProc = nullptr);

// Binds the monitor to a run that starts: its connection, company, session
// and start time, and arms the timer, so that the page refreshes every
// IntervaloEstadoMs from the run's start. Called after IniciarEstado.
void ArmarEstado(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID, rtl::TDateTime pDtHorInic);

// Refreshes now with the run's connection, company, session and start, and
// arms the timer. Called only after an IniciarEstado.
void RefrescarEstado(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID, TGauge *pGauge, QLabel *pLblInfo,
                     QLabel *pLblTiempo, QLabel *pLblItemActual, rtl::TDateTime pDtHorInic, QLabel *pLblDesProc = nullptr);

// Stops the timer and frees the monitor; the library's unload calls it.
void LiberarEstado();
