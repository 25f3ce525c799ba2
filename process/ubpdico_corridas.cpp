// TFrmBpPdico: the simulation of a run, the balance in the summary and the
// error report of what the form shows last.
#include "process/ubpdico.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdcomconnection.h"
#include "host/session/application.h"
#include "host/session/mensajes.h"
#include "host/session/ugnproce.h"
#include "library/log/rpterrores.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "process/corridas.h"
#include "process/dbpdico.h"
#include "proto/statements.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

namespace {

const QString CaptionSimulacion = QStringLiteral("SIMULACIÓN - Créditos Difícil Cobro");
const QString TituloReporteSimulacion = QStringLiteral("Reporte Errores - SIMULACIÓN");

// Sets a text for the life of the scope, then puts the old one back.
struct TextoTemporal
{
    QString &campo;
    QString antes;
    TextoTemporal(QString &pCampo, const QString &pNuevo)
        : campo(pCampo)
        , antes(pCampo)
    {
        campo = pNuevo;
    }
    ~TextoTemporal() { campo = antes; }
};

struct CursorEspera
{
    CursorEspera() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorEspera() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

void TFrmBpPdico::createRunControls()
{
    BitBtnSimular = new QPushButton(QStringLiteral("Simular"), Panel1);
    BitBtnSimular->setObjectName(QStringLiteral("BitBtnSimular"));
    BitBtnSimular->setToolTip(QStringLiteral("Simular el proceso sobre la selección sin registrar nada"));
    BitBtnSimular->setGeometry(410, 0, 83, 21);
    BitBtnSimular->setEnabled(false);
    connect(BitBtnSimular, &QPushButton::clicked, this,
            [this] { EjecutarManejador([this] { BitBtnSimularClick(BitBtnSimular); }); });
}

void TFrmBpPdico::BitBtnSimularClick(QObject *)
{
    if (m_running)
        throw rtl::Exception(QStringLiteral("Ya hay un proceso en ejecución: espere a que termine antes de iniciar otro."));
    SClientDataSet *qry = DtmBpPdico->QryBpPdico;
    if (!qry->active() || qry->isEmpty())
        throw rtl::Exception(QStringLiteral("No se han seleccionado registros para procesar!"));

    QVector<rtl::Variant> args{solicitudCorrida(), rtl::VarArrayEmpty(), rtl::Variant::fromString(QString())};
    const rtl::TDateTime inicio = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    qint32 resultado = 0;
    {
        CursorEspera espera;
        resultado = DCOMCnction->callMethod(qbp::contract::MetodoSimular, args).toInt32();
    }
    const rtl::TDateTime fin = DCOMCnction->appServer().call(QStringLiteral("BuscarFechaServidor")).toDateTime();
    const rtl::Variant &r = args[1];
    if (r.arraySize() < qbp::contract::SimulacionCampos)
        throw rtl::Exception(args[2].toString().isEmpty() ? QStringLiteral("El servidor no devolvió la simulación.")
                                                          : args[2].toString());
    using namespace qbp::contract;
    const bool conErrores = resultado != 0 || r.at(SimulacionConError).toInt32() > 0;
    m_saldo = r.at(SimulacionSaldo).toDouble();
    m_simulacion = r.at(SimulacionLineas).toString();
    m_summary = ResumenEjecucion(inicio, fin, r.at(SimulacionRegistrados).toInt32(),
                                 r.at(SimulacionSeleccionados).toInt32(), conErrores)
                + QChar(u'\r') + LineaSaldoRegistrado(*m_saldo);
    BitBtnError->setEnabled(conErrores);
    MostrarMensaje(CaptionSimulacion, m_summary, conErrores ? TIconoMensaje::Error : TIconoMensaje::Informacion);
}

void TFrmBpPdico::BitBtnErrorClick(QObject *)
{
    // The header names the balance recorded, under what it has.
    QString definicion = DtmGnLibre->gStRptDefinicion;
    if (m_saldo)
        definicion = definicion.trimmed().isEmpty() ? LineaSaldoRegistrado(*m_saldo)
                                                    : definicion + QChar(u'\n') + LineaSaldoRegistrado(*m_saldo);
    TextoTemporal conSaldo(DtmGnLibre->gStRptDefinicion, definicion);
    if (!m_simulacion) {
        DtmGnLibre->GenerarRptError(gInSessionID, QryGnEmpre, false);
        return;
    }
    // A simulation's lines came with its answer.
    TextoTemporal titulo(DtmGnLibre->gStTituloRpt, TituloReporteSimulacion);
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
