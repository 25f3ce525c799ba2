/*
 * Shows a server run's progress on a gauge and labels by reading a registry row from the server at
 * each timer tick. One shared monitor serves the callers, so a later call takes over the controls,
 * company and session of an earlier one. IniciarEstado resets the display and ArmarEstado then
 * says which run to follow and starts the ticks; RefrescarEstado does its binding and a refresh at
 * once. Each refresh handles interface events while it works, so the monitor can be released in
 * the middle of one by LiberarEstado.
 */
#include "process/uestproc.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/forms/ggauge.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "library/ugnlibre.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>

TEstTimer *gEstTimer = nullptr;

namespace {

constexpr auto ProveedorRegistro = "DtsPGnRgpro";
// Milliseconds each refresh waits at its end; zero or less skips the wait.
int gInEsperaRefresco = 1'500;

// The label may have gone with its form between two refreshes; its text is then dropped.
void setLabelText(const QPointer<QLabel> &label, const QString &text)
{
    if (label)
        label->setText(text);
}

// Waits without freezing the interface: events are handled meanwhile.
void EsperarActivo(int ms)
{
    if (ms <= 0)
        return;
    QEventLoop loop;
    // The loop is also the receiver, so if exec returns early the pending shot dies with it.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int EsperaRefresco()
{
    return gInEsperaRefresco;
}

void setEsperaRefresco(int pInMs)
{
    gInEsperaRefresco = pInMs;
}

TEstTimer::TEstTimer()
{
    // The application owns the timer and may delete it first, hence the null tests on FTimer
    // elsewhere.
    FTimer = new QTimer(Application());
    FTimer->setObjectName(QStringLiteral("FTimer"));
    FTimer->setInterval(IntervaloEstadoMs);
    FTimer->stop();
    connect(FTimer.data(), &QTimer::timeout, this, &TEstTimer::TimerActualizar);
    FCdsGnRgpro = std::make_unique<SClientDataSet>();
    FCdsGnRgpro->setObjectName(QStringLiteral("FCdsGnRgpro"));
}

TEstTimer::~TEstTimer()
{
    delete FTimer.data();
}

void TEstTimer::TimerActualizar()
{
    // The run's connection went with its form: nothing left to refresh.
    if (!FDComCnction) {
        if (FTimer)
            FTimer->stop();
        return;
    }
    EjecutarManejador([this] { ActEstado(); });
}

// Moves the colour one step per refresh, not per record: from green to yellow up to half way, then
// towards red. With a step of 2.55, 80 of 200 raises red from 0 to 2.55, and 120 of 200 lowers
// green from 255 to 252.45. The limits keep both within 0 to 255, as QColor needs.
void TEstTimer::PasoDeColor(long double &pRojo, long double &pVerde, long double pPaso, int pInProgress, int pInMaximo)
{
    const long double hecho = pInMaximo > 0 ? (long double)pInProgress / pInMaximo : 0.0L;
    if (hecho > 0.5L)
        pVerde = std::max(0.0L, pVerde - pPaso);
    else
        pRojo = std::min(255.0L, pRojo + pPaso);
}

void TEstTimer::ActEstado()
{
    SClientDataSet &cds = *FCdsGnRgpro;
    cds.close();
    cds.setRemoteServer(FDComCnction.data());
    cds.setProviderName(QString::fromLatin1(ProveedorRegistro));
    // The dataset is kept between refreshes, so its parameters are created only the first time.
    if (cds.params().isEmpty()) {
        cds.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR"));
        cds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_IPRO"));
        cds.params().createParam(rtl::FieldType::String, QStringLiteral("PST_COD_PROG"));
        cds.params().createParam(rtl::FieldType::String, QStringLiteral("PST_COD_USUA"));
    }
    cds.paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(FCodEmpr);
    cds.paramByName(QStringLiteral("PIN_RMT_IPRO")).setAsInteger(FInSessionID);
    cds.open();

    const double codEmpl = cds.fieldByName(QStringLiteral("COD_EMPL"))->asFloat();
    // A zero code leaves the labels and the gauge as they were, but the closing wait still runs.
    if (codEmpl != 0) {
        setLabelText(FLblInfo, cds.fieldByName(QStringLiteral("COD_EMPL"))->asString() + u' '
                                   + cds.fieldByName(QStringLiteral("NOM_EMPL"))->asString().trimmed());
        setLabelText(FLblTiempo, DtmGnLibre->TimeEllapsed(FDtHorInic, rtl::Now()));
        const qint32 numRgpr = cds.fieldByName(QStringLiteral("NUM_RGPR"))->asInteger();
        // The server's count replaces the caller's once it is positive: with 120 selected and 118
        // registered, the gauge and the label go on to count up to 118. It is set before the
        // progress so that both use the same total.
        if (numRgpr > 0 && numRgpr != FCantRegis) {
            FCantRegis = numRgpr;
            if (FBarra)
                FBarra->setMaxValue(numRgpr);
        }
        const QString desRgpr = cds.fieldByName(QStringLiteral("DES_RGPR"))->asString().trimmed();
        if (FLblDesProc && !desRgpr.isEmpty())
            FLblDesProc->setText(desRgpr);
        rtl::Field *nroRegi = cds.fieldByName(QStringLiteral("NRO_REGI"));
        if (FBarra)
            FBarra->setProgress(nroRegi->asInteger());
        setLabelText(FLblItemActual, nroRegi->asString() + QStringLiteral(" de ") + QString::number(FCantRegis));
        if (FBarra) {
            PasoDeColor(FColorRojo, FColorVerde, FPasosDeColor, FBarra->Progress(), FBarra->MaxValue());
            FBarra->setForeColor(QColor(int(FColorRojo), int(FColorVerde), 0));
            FBarra->repaint();
        }
        QPointer<TEstTimer> self(this);
        QCoreApplication::processEvents();
        if (!self)
            return; // released while the events were handled
        FCodEmpl = codEmpl;
    }
    // Must stay the last step: the monitor may be released during this wait, so no member can be
    // touched after it.
    EsperarActivo(gInEsperaRefresco);
}

namespace {

// The status timer, made on first use.
TEstTimer &estTimer()
{
    if (!gEstTimer)
        gEstTimer = new TEstTimer;
    return *gEstTimer;
}

// The controls the status shows itself on; the description label is kept
// when none is given.
void bindControls(TEstTimer &m, TGauge *pGauge, QLabel *pLblInfo, QLabel *pLblTiempo, QLabel *pLblItemActual, QLabel *pLblDesProc)
{
    m.FBarra = pGauge;
    m.FLblInfo = pLblInfo;
    m.FLblTiempo = pLblTiempo;
    m.FLblItemActual = pLblItemActual;
    if (pLblDesProc)
        m.FLblDesProc = pLblDesProc;
}

} // namespace

// Leaves the connection, session and start time alone and does not start the timer; ArmarEstado
// has to follow.
void IniciarEstado(TGauge *pGauge, qint32 pInCantRegis, QLabel *pLblInfo, QLabel *pLblTiempo, QLabel *pLblItemActual,
                   QLabel *pLblDesProc)
{
    TEstTimer &m = estTimer();
    m.FCantRegis = pInCantRegis;
    bindControls(m, pGauge, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc);

    setLabelText(m.FLblInfo, QString());
    setLabelText(m.FLblTiempo, QStringLiteral("0D:0H:0M:0S"));
    setLabelText(m.FLblItemActual, QStringLiteral("0 de ") + QString::number(pInCantRegis));
    // Tests the argument, not the stored label: a description label kept from an earlier call
    // keeps its text.
    if (pLblDesProc)
        pLblDesProc->setText(QStringLiteral("Procesando..."));

    m.FCodEmpl = 0;
    if (pGauge) {
        pGauge->setMaxValue(pInCantRegis);
        pGauge->setProgress(0);
    }
    m.FColorRojo = 0;
    m.FColorVerde = 255;
    if (pGauge)
        pGauge->setForeColor(QColor(0, 255, 0));
    // Half the records should take up one colour's 255 levels: 200 records give 255 / 100 = 2.55.
    // Dividing as long double keeps the half of odd counts, so a single record divides by 0.5 and
    // not by zero.
    m.FPasosDeColor = 255.0L / ((long double)pInCantRegis / 2);
}

// The first refresh comes a full interval after this call, even if the timer was already running.
void ArmarEstado(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID, rtl::TDateTime pDtHorInic)
{
    TEstTimer &m = estTimer();
    m.FDComCnction = pDcomCnction;
    m.FCodEmpr = pSmCodEmpr;
    m.FInSessionID = pInSessionID;
    m.FDtHorInic = pDtHorInic;
    if (m.FTimer) {
        m.FTimer->stop();
        m.FTimer->start();
    }
}

// Refreshes without waiting for a tick and returns only after the refresh's closing wait. The
// colours and the total carry on from before.
void RefrescarEstado(SDCOMConnection *pDcomCnction, qint16 pSmCodEmpr, qint32 pInSessionID, TGauge *pGauge, QLabel *pLblInfo,
                     QLabel *pLblTiempo, QLabel *pLblItemActual, rtl::TDateTime pDtHorInic, QLabel *pLblDesProc)
{
    TEstTimer &m = estTimer(); // IniciarEstado normally made it
    m.FDComCnction = pDcomCnction;
    m.FCodEmpr = pSmCodEmpr;
    m.FInSessionID = pInSessionID;
    bindControls(m, pGauge, pLblInfo, pLblTiempo, pLblItemActual, pLblDesProc);
    m.FDtHorInic = pDtHorInic;

    // Stopped so that no tick starts a second refresh on the same dataset while this one handles
    // events.
    m.FTimer->stop();
    QPointer<TEstTimer> self(&m);
    m.ActEstado();
    if (self && self->FTimer)
        self->FTimer->start();
}

void LiberarEstado()
{
    TEstTimer *m = gEstTimer;
    // Cleared before the delete, so the next call that needs a monitor makes a new one instead of
    // reaching the freed one.
    gEstTimer = nullptr;
    if (m && m->FTimer)
        m->FTimer->stop();
    delete m;
}
