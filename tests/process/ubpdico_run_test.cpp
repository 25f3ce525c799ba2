// The run over the selection: its summary, its failures, its wait on the
// progress page and its monitor, and a run left while it waits.
#include "fixture.h"

#include "host/forms/dbedit.h"
#include "host/forms/dbgrid.h"
#include "host/forms/ggauge.h"
#include "host/forms/qsfecha.h"
#include "process/corridas.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

using qbptest::Formulario;

const QString Prefijo = QStringLiteral("Error en la ejecución del hilo de Liquidación: ");
const QString Informacion = QStringLiteral("Podrá consultar el estado del proceso en la pestaña \"Estadísticas del Proceso\".\r"
                                           "Una vez terminado el proceso se indicará la finalización del mismo.");

TEST_F(Formulario, NothingSelectedRefusesTheRun)
{
    EXPECT_THROW(
        {
            try {
                form->BitBtnAceptaClick(form->BitBtnAcepta);
            } catch (const rtl::Exception &e) {
                EXPECT_EQ(e.message(), QStringLiteral("No se han seleccionado registros para procesar!"));
                throw;
            }
        },
        rtl::Exception);
    EXPECT_EQ(gEstTimer, nullptr) << "the monitor is not prepared";
}

TEST(Resumen, ComposesTheClosingMessage)
{
    TDtmGnLibre libre;
    DtmGnLibre = &libre;
    const rtl::TDateTime inicio = rtl::EncodeDate(2024, 3, 1) + rtl::EncodeTime(10, 0, 0, 0);
    const rtl::TDateTime fin = inicio + rtl::EncodeTime(0, 1, 5, 0);
    EXPECT_EQ(TFrmBpPdico::ResumenEjecucion(inicio, fin, 248, 250, true),
              QStringLiteral("Tiempo Total de Proceso: 0D:0H:1M:5S.\rRegistros procesados: 248 de 250\r"
                             "Proceso Terminado con Errores. Ver Detalle."));
    EXPECT_EQ(TFrmBpPdico::ResumenEjecucion(inicio, inicio, 250, 250, false),
              QStringLiteral("Tiempo Total de Proceso: 0D:0H:0M:0S.\rRegistros procesados: 250 de 250\r"
                             "Proceso Terminado Exitosamente."));
    DtmGnLibre = nullptr;
}

// Time, processed count and the closing line of a summary.
QRegularExpressionMatch resumen(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^Tiempo Total de Proceso: \\d+D:\\d+H:\\d+M:\\d+S\\.\\rRegistros procesados: (\\d+) de (\\d+)\\r([^\\r]*)"
                       "\\rSaldo registrado: (\\$ [\\d.]+,\\d\\d)$"));
    return re.match(text);
}

TEST_F(Formulario, ARunWithErrorsThenOneWithout)
{
    // The first run leaves the loans of the second one (type 1) alone.
    buscar({{QStringLiteral("COD_PRES"), QStringLiteral("<>"), QStringLiteral("1")}});
    const int seleccionados = qry().recordCount();
    QList<TMensaje> m = correr();
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].Titulo, QStringLiteral("Procesando Créditos"));
    EXPECT_EQ(m[0].Texto, Informacion);
    EXPECT_EQ(m[0].Icono, TIconoMensaje::Informacion);
    EXPECT_EQ(m[1].Titulo, QStringLiteral("Créditos Difícil Cobro"));
    EXPECT_EQ(m[1].Icono, TIconoMensaje::Error);
    auto r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    const qint64 procesados = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
    EXPECT_EQ(r.captured(1).toLongLong(), procesados);
    EXPECT_LT(procesados, seleccionados);
    // The balance recorded, as the loans recorded add it.
    QSqlQuery saldo = sql(QStringLiteral("SELECT SUM(VAL_SALD) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
    ASSERT_TRUE(saldo.next());
    EXPECT_EQ(r.captured(4), TextoMonto(saldo.value(0).toDouble()));
    saldo.finish(); // no read left open on the test's connection
    EXPECT_EQ(r.captured(2).toInt(), seleccionados);
    EXPECT_EQ(r.captured(3), QStringLiteral("Proceso Terminado con Errores. Ver Detalle."));
    EXPECT_EQ(form->UltimoResumen(), m[1].Texto);
    EXPECT_GT(form->gDtHorFina, form->gDtHorInic - 1e-9);

    // Afterwards: selection closed, grid empty, run disabled, errors enabled,
    // progress page hidden again, nothing locked.
    EXPECT_FALSE(qry().active());
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: 0"));
    EXPECT_FALSE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->BitBtnError->isEnabled());
    EXPECT_FALSE(pestanaProgresoVisible());
    EXPECT_FALSE(form->EnEjecucion());
    EXPECT_TRUE(form->QSDBQbe1->isEnabled());
    EXPECT_TRUE(form->cmbEmpresa->isEnabled());
    EXPECT_FALSE(form->DBEdtFEC_PROC->isReadOnly());
    // The monitor was prepared with the selection's count.
    ASSERT_NE(gEstTimer, nullptr);
    EXPECT_EQ(form->GgePorProc->MaxValue(), seleccionados);

    // The run's errors are on the server for the report.
    EXPECT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID}), 0);

    // A second run over loans with sound figures ends without errors and
    // disables the error button; the first run's log is cleared first.
    sql(QStringLiteral("UPDATE BP_EMPRE SET CAP_PAGA = 0 WHERE COD_PRES = 1"));
    buscar({{QStringLiteral("COD_PRES"), QStringLiteral("="), QStringLiteral("1")}});
    ASSERT_GT(qry().recordCount(), 0);
    const int limpios = qry().recordCount();
    m = correr();
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[1].Icono, TIconoMensaje::Informacion);
    r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    EXPECT_EQ(r.captured(1).toInt(), limpios);
    EXPECT_EQ(r.captured(2).toInt(), limpios);
    EXPECT_EQ(r.captured(3), QStringLiteral("Proceso Terminado Exitosamente."));
    EXPECT_FALSE(form->BitBtnError->isEnabled());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = ?"), {gInSessionID}), 0);
}

// A title's click orders the rows already fetched by that column, a second
// click reverses them; the selection itself stays whole and the run takes it all.
TEST_F(Formulario, ATitleClickSortsTheRowsShownAndTheRunStillTakesEveryOne)
{
    buscar();
    const int n = qry().recordCount();
    ASSERT_GT(n, 10);
    form->show();
    TDBGrid &grid = *form->DBGrid1;
    TDataSetModel &model = *grid.Modelo();
    QHeaderView &header = *grid.horizontalHeader();
    const int column = 0;
    rtl::Field *field = model.columnField(column);
    ASSERT_NE(field, nullptr);
    const auto valueAt = [&](int row) { return qry().storedValue(model.storedRow(row), field->index()); };
    const auto click = [&] {
        QTest::mouseClick(header.viewport(), Qt::LeftButton, {},
                          QPoint(header.sectionViewportPosition(column) + header.sectionSize(column) / 2, header.height() / 2));
    };
    for (const int direction : {1, -1}) {
        click();
        SCOPED_TRACE(direction);
        ASSERT_EQ(model.rowCount(), n);
        QSet<int> shown;
        for (int r = 0; r < n; ++r)
            shown.insert(model.storedRow(r));
        EXPECT_EQ(shown.size(), n) << "every row is shown once";
        for (int r = 1; r < n; ++r)
            EXPECT_LE(valueAt(r - 1).compare(valueAt(r)) * direction, 0) << r;
        EXPECT_NE(valueAt(0).compare(valueAt(n - 1)), 0);
        EXPECT_EQ(model.index(0, column).data().toString(), TDataSetModel::TextoCampo(*field, valueAt(0)));
    }
    EXPECT_EQ(qry().recordCount(), n);
    EXPECT_EQ(form->LblNroRegi->text(), QStringLiteral("Nro Registros: %1").arg(n));
    QList<TMensaje> m = correr();
    ASSERT_EQ(m.size(), 2);
    auto r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    EXPECT_EQ(r.captured(2).toInt(), n);
}

// The worker's failures reach the standard error display with the whole
// message chain; no summary; the worker is freed and the selection closed.
TEST_F(Formulario, WorkerFailuresShowTheirMessageChain)
{
    const struct
    {
        const char *caso;
        std::function<void()> preparar;
        QString inicio;
    } cases[] = {
        {"refused login", [] { gStPassUsua = QStringLiteral("otra"); },
         Prefijo + QStringLiteral("Error al iniciar sesión: Usuario o clave no válidos")},
        {"unreachable", [] { gStParSrv = QStringLiteral("127.0.0.2"); },
         Prefijo + QStringLiteral("No se pudo conectar con el servidor de aplicaciones QBpPdico.QBpPdicoDmr")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caso);
        SetUpGlobals();
        buscar();
        ASSERT_TRUE(form->BitBtnAcepta->isEnabled());
        c.preparar();
        const QList<TMensaje> m = correr();
        ASSERT_EQ(m.size(), 2);
        EXPECT_EQ(m[0].Texto, Informacion);
        EXPECT_EQ(m[1].Icono, TIconoMensaje::Error);
        EXPECT_TRUE(m[1].Texto.startsWith(c.inicio)) << m[1].Texto.toStdString();
        // Class ids are for the log.
        EXPECT_FALSE(m[1].Texto.contains(gStServerGUID)) << m[1].Texto.toStdString();
        EXPECT_FALSE(m[1].Texto.contains(u'{')) << m[1].Texto.toStdString();
        EXPECT_EQ(form->UltimoResumen(), QString());
        EXPECT_FALSE(qry().active());
        EXPECT_FALSE(pestanaProgresoVisible());
        EXPECT_FALSE(form->EnEjecucion());
        EXPECT_FALSE(form->BitBtnError->isEnabled());
    }
}

TEST_F(Formulario, AServerGoneBeforeTheRunLeavesTheSelectionOpen)
{
    buscar();
    server->stop();
    const QList<TMensaje> m = correr();
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].Icono, TIconoMensaje::Error);
    EXPECT_FALSE(m[0].Texto.isEmpty());
    EXPECT_TRUE(qry().active()) << "no worker was created: the selection stays";
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_FALSE(pestanaProgresoVisible());
    EXPECT_EQ(gEstTimer, nullptr);
}

class FormularioLento : public Formulario
{
protected:
    void tune(qbp::server::config::ServerSettings &s) override { s.pauseMsPerLoan = 25; }
};

// While the run waits: the interface is live, "Actualizar" shows the
// registry, a second run is refused and the search, date, company and run
// button are locked. A registry total above the selection becomes the total.
TEST_F(FormularioLento, TheProgressPageIsLiveAndASecondRunIsRefused)
{
    buscar();
    const int seleccionados = qry().recordCount();
    ASSERT_GT(seleccionados, 20);
    // Loans that become eligible after the search: the server's run counts them.
    sql(QStringLiteral(
        "UPDATE BP_EMPRE SET EST_PRES = 'A', FEC_CAPI = '2000-01-01 00:00:00.000' WHERE EST_PRES NOT IN ('A', 'R', 'D')"));
    const qint64 total = elegibles(rtl::EncodeDate(2022, 8, 31), 6);
    ASSERT_GT(total, seleccionados);

    struct Visto
    {
        bool corriendo = false, pestana = false, bloqueado = false;
        QString rechazo, item, empleado;
        int maximo = 0, progreso = 0;
        bool timer = false;
    } visto;
    TFrmBpPdico *f = form;
    // Once the server has recorded progress, look at the form as a user would.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, f, [&] {
        if (!f->EnEjecucion()
            || scalar(QStringLiteral("SELECT COALESCE(MAX(NRO_REGI), 0) FROM GN_RGPRO WHERE RMT_IPRO = ?"), {gInSessionID}) <= 0)
            return;
        poll.stop();
        visto.corriendo = f->EnEjecucion();
        visto.pestana = f->PageControl1->currentWidget() == f->TabProgreso;
        visto.bloqueado = !f->QSDBQbe1->isEnabled() && !f->BitBtnAcepta->isEnabled() && !f->QsFEC_PROC->isEnabled()
                          && f->DBEdtFEC_PROC->isReadOnly() && !f->cmbEmpresa->isEnabled();
        try {
            f->BitBtnAceptaClick(f->BitBtnAcepta);
        } catch (const rtl::Exception &e) {
            visto.rechazo = e.message();
        }
        f->BitBtnActualizar->click();
        visto.item = f->LblItemActual->text();
        visto.empleado = f->LblNomEmpl->text();
        visto.maximo = f->GgePorProc->MaxValue();
        visto.progreso = f->GgePorProc->Progress();
        visto.timer = gEstTimer && gEstTimer->FTimer && gEstTimer->FTimer->isActive();
    });
    poll.start();
    const QList<TMensaje> m = correr();
    EXPECT_TRUE(visto.corriendo);
    EXPECT_TRUE(visto.pestana);
    EXPECT_TRUE(visto.bloqueado);
    EXPECT_EQ(visto.rechazo, QStringLiteral("Ya hay un proceso en ejecución: espere a que termine antes de iniciar otro."));
    EXPECT_EQ(visto.maximo, total);
    EXPECT_GT(visto.progreso, 0);
    EXPECT_LT(visto.progreso, total);
    EXPECT_EQ(visto.item, QStringLiteral("%1 de %2").arg(visto.progreso).arg(total));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ \\S.*$")).match(visto.empleado).hasMatch())
        << visto.empleado.toStdString();
    EXPECT_TRUE(visto.timer) << "Actualizar arms the monitor's timer";
    EXPECT_EQ(gEstTimer->FDtHorInic, form->gDtHorInic);

    ASSERT_EQ(m.size(), 2);
    const auto r = resumen(m[1].Texto);
    ASSERT_TRUE(r.hasMatch()) << m[1].Texto.toStdString();
    EXPECT_EQ(r.captured(2).toInt(), seleccionados) << "the summary counts the selection";
    EXPECT_FALSE(form->EnEjecucion());
    EXPECT_TRUE(form->QSDBQbe1->isEnabled());
    EXPECT_TRUE(gEstTimer->FTimer->isActive()) << "the timer stays on after the run";
}

// Each run's monitor is bound to that run from its start: the company,
// session and start time of the run, at 0, its timer armed without
// "Actualizar"; a later run for another company does not start from the
// earlier one.
TEST_F(FormularioLento, EachRunsMonitorStartsFromThatRun)
{
    struct Visto
    {
        bool visto = false, timer = false;
        qint16 empresa = 0;
        qint32 sesion = 0;
        rtl::TDateTime inicio = 0;
        QString item;
        int progreso = -1;
    };
    TFrmBpPdico *f = form;
    for (int empresa : {1, 3}) {
        SCOPED_TRACE(empresa);
        ASSERT_NO_THROW(form->ElegirEmpresa(empresa));
        buscar();
        const int seleccionados = qry().recordCount();
        ASSERT_GT(seleccionados, 0);
        if (gEstTimer) {
            // What an earlier run left: the monitor must not start from it.
            gEstTimer->FCodEmpr = 99;
            gEstTimer->FInSessionID = -1;
            gEstTimer->FDtHorInic = 1;
        }
        Visto visto;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, f, [&] {
            if (!f->EnEjecucion() || visto.visto)
                return;
            visto.visto = true;
            visto.timer = gEstTimer && gEstTimer->FTimer && gEstTimer->FTimer->isActive();
            visto.empresa = gEstTimer ? gEstTimer->FCodEmpr : 0;
            visto.sesion = gEstTimer ? gEstTimer->FInSessionID : 0;
            visto.inicio = gEstTimer ? gEstTimer->FDtHorInic : 0;
            visto.item = f->LblItemActual->text();
            visto.progreso = f->GgePorProc->Progress();
        });
        poll.start();
        const QList<TMensaje> m = correr();
        poll.stop();
        ASSERT_TRUE(visto.visto);
        EXPECT_TRUE(visto.timer) << "the refresh runs from the run's start";
        EXPECT_EQ(visto.empresa, empresa);
        EXPECT_EQ(visto.sesion, gInSessionID);
        EXPECT_EQ(visto.inicio, form->gDtHorInic);
        EXPECT_EQ(visto.item, QStringLiteral("0 de %1").arg(seleccionados));
        EXPECT_EQ(visto.progreso, 0);
        EXPECT_EQ(gEstTimer->FTimer->interval(), IntervaloEstadoMs);
        ASSERT_EQ(m.size(), 2);
    }
}

// Leaving a run that waits: given up (what the host's unload and close do
// first) or the form freed by another path. The worker is cancelled and
// joined at once, no summary is shown, and nothing touches the freed form;
// the run goes on in the server.
class RunLeft : public FormularioLento
{
protected:
    void dejar(bool liberar)
    {
        buscar();
        ASSERT_GT(qry().recordCount(), 20);
        TFrmBpPdico *f = form;
        bool hecho = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (hecho || !form || !form->EnEjecucion()
                || scalar(QStringLiteral("SELECT COALESCE(MAX(NRO_REGI), 0) FROM GN_RGPRO WHERE RMT_IPRO = ?"), {gInSessionID})
                       <= 0)
                return;
            hecho = true;
            if (liberar)
                delete f;
            else
                f->AbandonarEjecucion();
        });
        poll.start();
        TCapturaMensajes captura;
        f->BitBtnAcepta->click();
        poll.stop();
        ASSERT_TRUE(hecho);
        const qint64 alVolver = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
        ASSERT_EQ(captura.Mensajes().size(), 1) << "only the start's message: no summary, no error";
        EXPECT_EQ(captura.Mensajes()[0].Texto, Informacion);
        EXPECT_EQ(bool(form), !liberar);
        if (form) {
            EXPECT_FALSE(form->EnEjecucion());
            EXPECT_EQ(form->UltimoResumen(), QString());
            EXPECT_TRUE(form->QSDBQbe1->isEnabled());
            EXPECT_FALSE(qry().active());
        } else {
            // The run's monitor outlived its form: its next tick stops it
            // quietly instead of showing an error every 20 seconds.
            ASSERT_NE(gEstTimer, nullptr);
            TCapturaMensajes tick;
            gEstTimer->TimerActualizar();
            EXPECT_TRUE(tick.Mensajes().isEmpty());
            EXPECT_FALSE(gEstTimer->FTimer->isActive());
        }
        QDeadlineTimer limite(20'000);
        while (!limite.hasExpired()
               && scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID}) <= alVolver)
            QThread::msleep(20);
        EXPECT_GT(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID}), alVolver)
            << "the run goes on in the server";
    }
};

TEST_F(RunLeft, GivenUp)
{
    dejar(false);
}

TEST_F(RunLeft, FormFreed)
{
    dejar(true);
}

// A host that shows the messages itself (the receiver of the application
// object) may free the form while one of the run's messages is open: the
// run's code touches nothing of it afterwards.
class Liberador : public QObject
{
    Q_OBJECT
public:
    QString caption;
    QPointer<TFrmBpPdico> form;
    QStringList vistos;
    Q_INVOKABLE void mensaje(const QString &pCaption, const QString &, const QString &)
    {
        vistos << pCaption;
        if (pCaption == caption)
            delete form.data();
    }
};

TEST_F(Formulario, TheFormMayBeFreedWhileARunsMessageIsOpen)
{
    for (const char *caption : {"Procesando Créditos", "Créditos Difícil Cobro"}) {
        SCOPED_TRACE(caption);
        if (!form) {
            form = new TFrmBpPdico;
            form->FormCreate();
            fecha(2022, 8, 31);
        }
        buscar();
        ASSERT_GT(qry().recordCount(), 0);
        Liberador receptor;
        receptor.caption = QString::fromUtf8(caption);
        receptor.form = form;
        qApp->setProperty("qbpReceptorMensajes", QVariant::fromValue<QObject *>(&receptor));
        QPushButton *acepta = form->BitBtnAcepta;
        acepta->click();
        qApp->setProperty("qbpReceptorMensajes", QVariant());
        EXPECT_TRUE(form.isNull());
        EXPECT_EQ(receptor.vistos.constLast(), receptor.caption) << "no message after the form went";
    }
}

} // namespace

#include "ubpdico_run_test.moc"
