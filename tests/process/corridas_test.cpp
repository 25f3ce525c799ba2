/*
 * Drives the process form through its buttons and checks runs from start to end: the question
 * asked first, the simulation, a run followed by a new form, partial reports, and the history with
 * its reversals. Messages and questions are held by a TCapturaMensajes, so nobody has to answer
 * them, and what the form shows is compared with figures read straight from the tables. A click on
 * a run or simulation returns only when the work is over, so whatever must happen meanwhile is
 * done by timers started before the click. A test searches first, because the buttons act on the
 * rows that search leaves in QryBpPdico.
 */
#include "fixture.h"

#include "host/data/sclientdataset.h"
#include "host/forms/ggauge.h"
#include "host/forms/qsdbqbe.h"
#include "host/session/mensajes.h"
#include "library/ugnlibre.h"
#include "platform/core/error.h"
#include "platform/report/report.h"
#include "platform/report/textexport.h"
#include "process/corridas.h"
#include "process/dbpdico.h"
#include "process/historial.h"
#include "process/thliquidador.h"
#include "process/ubpdico.h"
#include "process/uestproc.h"
#include "server/db/sqlsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <functional>

namespace {

using qbptest::ProcessFormTest;

TEST(TextoMonto, ReadsWithThousandsDotsAndDecimalComma)
{
    // The row with 999.995 covers a carry: rounded to two decimals it becomes 1000, which also
    // brings in the thousands dot, hence "$ 1.000,00".
    const struct
    {
        double monto;
        const char *texto;
    } cases[] = {
        {1234567.0, "$ 1.234.567,00"}, {0.0, "$ 0,00"},         {0.5, "$ 0,50"},
        {2310000.0, "$ 2.310.000,00"}, {999.995, "$ 1.000,00"}, {12.3, "$ 12,30"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TextoMonto(c.monto), QString::fromUtf8(c.texto)) << c.monto;
    EXPECT_EQ(LineaSaldoRegistrado(1234567.0), QStringLiteral("Saldo registrado: $ 1.234.567,00"));
}

TEST(AdvertenciaFechaProceso, WarnsOfADateAfterTheServersOrOverAYearBefore)
{
    // The hour matters. Midnight of 15/03/2023 is more than a year before 10:00 of 15/03/2024, yet
    // that date must give no warning, so the comparison has to go by whole days.
    const rtl::TDateTime servidor = rtl::EncodeDate(2024, 3, 15) + rtl::EncodeTime(10, 0, 0, 0);
    // Both limits are tried from each side: the server's own day passes and the next one warns;
    // exactly a year before, 15/03/2023, passes and 14/03/2023 warns.
    const struct
    {
        int y, m, d;
        bool aviso;
    } cases[] = {
        {2024, 3, 15, false}, {2024, 3, 16, true}, {2025, 1, 1, true},    {2023, 3, 15, false},
        {2023, 3, 14, true},  {2020, 1, 1, true},  {2023, 12, 31, false},
    };
    // An empty text means there is nothing to warn of.
    for (const auto &c : cases)
        EXPECT_EQ(!AdvertenciaFechaProceso(rtl::EncodeDate(c.y, c.m, c.d), servidor).isEmpty(), c.aviso)
            << c.y << "-" << c.m << "-" << c.d;
    // The process date is one day after the server's, so the warning must stand between the
    // summary and the final question, with the parts set apart by carriage returns. The sign and
    // the amount are joined by a no-break space, written as an escape to keep it visible.
    const QString texto = TextoConfirmacion(QStringLiteral("1 - EMPRESA"), rtl::EncodeDate(2024, 3, 16),
                                            rtl::EncodeDate(2023, 9, 16), 12, 1234567.0, servidor);
    EXPECT_EQ(texto, QStringLiteral("Se marcarán como de difícil cobro hasta 12 créditos de la empresa 1 - EMPRESA, con "
                                    "fecha de proceso 16/03/2024 y capitalizados hasta el 16/09/2023, por un saldo de "
                                    "$\u00A01.234.567,00.\rAtención: la fecha de proceso 16/03/2024 es posterior a la fecha "
                                    "del servidor 15/03/2024.\r¿Desea continuar?"));
}

class Confirmacion : public ProcessFormTest
{
protected:
    void SetUp() override
    {
        ProcessFormTest::SetUp();
        // The cutoff the tests expect for this date is 28/02/2022: six months back there is no day
        // 31, so the day comes down to the last of the month.
        fecha(2022, 8, 31);
    }
    int loans() const override { return 120; }
    qint64 corridas() { return scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE COD_EMPR = 1")); }
};

TEST_F(Confirmacion, AsksOnceWithTheCountAndBalanceAndANoStartsNothing)
{
    form->QSDBQbe1->BuscarSinDialogo({});
    SClientDataSet &qry = *DtmBpPdico->QryBpPdico;
    const int n = qry.recordCount();
    ASSERT_GT(n, 0);
    // Works out the expected balance apart from the form, under the conditions the selection
    // should have: company 1, states A or R, and FEC_CAPI up to the cutoff. If the search's own
    // conditions change, this query must change with them.
    QSqlQuery suma =
        sql(QStringLiteral("SELECT SUM(VAL_PRES - CAP_PAGA) FROM BP_EMPRE WHERE COD_EMPR = 1 AND EST_PRES IN ('A', 'R')"
                           " AND FEC_CAPI <= ?"),
            {qbp::server::db::sqlDateText(rtl::EncodeDate(2022, 2, 28))});
    ASSERT_TRUE(suma.next());
    const double saldo = suma.value(0).toDouble();
    suma.finish(); // no read left open on the test's connection
    const qint64 antes = corridas();
    {
        TCapturaMensajes captura;
        captura.Responder(false);
        form->BitBtnAcepta->click();
        ASSERT_EQ(captura.Preguntas().size(), 1);
        EXPECT_EQ(captura.Preguntas()[0].Titulo, QStringLiteral("Confirmar Proceso"));
        const QString texto = captura.Preguntas()[0].Texto;
        // The count goes in by itself and the two texts together in one arg() call. That call
        // fills %2 and %3 in a single pass, so a percent sign and digit in the company's name
        // would not be taken for a place marker.
        EXPECT_TRUE(texto.startsWith(QStringLiteral("Se marcarán como de difícil cobro hasta %1 créditos de la empresa %2, "
                                                    "con fecha de proceso 31/08/2022 y capitalizados hasta el 28/02/2022, "
                                                    "por un saldo de %3.")
                                         .arg(n)
                                         .arg(form->cmbEmpresa->currentText(), TextoMontoEnFrase(saldo))))
            << texto.toStdString();
        // 2022 is more than a year before any server date now.
        EXPECT_TRUE(texto.contains(QStringLiteral("más de un año"))) << texto.toStdString();
        EXPECT_TRUE(texto.endsWith(QStringLiteral("¿Desea continuar?")));
        EXPECT_TRUE(captura.Mensajes().isEmpty()) << "no run, no message";
    }
    // A no must leave things as they were before the click: no new run in the table, nothing going
    // on, and the selection still open with the button enabled.
    EXPECT_EQ(corridas(), antes);
    EXPECT_FALSE(form->EnEjecucion());
    EXPECT_TRUE(qry.active()) << "the selection stays for another try";
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());

    // Yes runs it, and the summary ends with the balance the run recorded.
    TCapturaMensajes captura;
    form->BitBtnAcepta->click();
    // One question and two messages are expected: the notice that the run has started, then at
    // index 1 the summary. Later tests count on the same order.
    EXPECT_EQ(captura.Preguntas().size(), 1);
    ASSERT_EQ(captura.Mensajes().size(), 2);
    EXPECT_EQ(corridas(), antes + 1);
    ASSERT_TRUE(form->SaldoRegistrado().has_value());
    QSqlQuery registrado = sql(QStringLiteral("SELECT SUM(VAL_SALD) FROM BP_DICOB WHERE RMT_LOGP = ?"), {gInSessionID});
    ASSERT_TRUE(registrado.next());
    // Both sides are sums held as doubles, so they are compared to within half a cent and not for
    // equality.
    EXPECT_NEAR(*form->SaldoRegistrado(), registrado.value(0).toDouble(), 0.005);
    registrado.finish();
    EXPECT_TRUE(
        captura.Mensajes()[1].Texto.endsWith(QStringLiteral("\rSaldo registrado: ") + TextoMonto(*form->SaldoRegistrado())));
}

TEST_F(Confirmacion, TheSimulationShowsTheRunsFiguresAndWritesNothing)
{
    form->QSDBQbe1->BuscarSinDialogo({});
    const int n = DtmBpPdico->QryBpPdico->recordCount();
    ASSERT_GT(n, 0);
    EXPECT_TRUE(form->BitBtnSimular->isEnabled());
    // Both counts are taken before the click and compared after it; they are the proof that a
    // simulation leaves no run and no BP_DICOB row.
    const qint64 corridasAntes = corridas();
    const qint64 dicobAntes = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB"));
    TCapturaMensajes captura;
    // The server's answer is waited for with the interface handling events
    // and the form's controls locked.
    // (Every call to the server handles events: the look is taken once the
    // simulation waits.)
    bool bloqueado = false;
    // With interval 0 the timer fires each time the event loop has nothing else to do, including
    // the loop that runs inside click(). Ticks that come before the simulation waits return at
    // once; the first one after that takes the look and stops the timer.
    QTimer mirar;
    mirar.setInterval(0);
    QObject::connect(&mirar, &QTimer::timeout, form, [&] {
        if (!form->Simulando())
            return;
        mirar.stop();
        bloqueado = form->DlgSimulacion && !form->BitBtnSimular->isEnabled() && !form->BitBtnAcepta->isEnabled()
                    && !form->QSDBQbe1->isEnabled();
    });
    mirar.start();
    form->BitBtnSimular->click();
    // Needed when the simulation never got to wait: the timer would still be running, and
    // bloqueado, still false, fails the next check.
    mirar.stop();
    EXPECT_TRUE(bloqueado);
    EXPECT_FALSE(form->Simulando());
    EXPECT_TRUE(form->QSDBQbe1->isEnabled());
    EXPECT_TRUE(captura.Preguntas().isEmpty()) << "a simulation is not confirmed";
    // A simulation gives its summary alone, where a real run gives two messages.
    ASSERT_EQ(captura.Mensajes().size(), 1);
    const TMensaje &m = captura.Mensajes()[0];
    EXPECT_EQ(m.Titulo, QStringLiteral("SIMULACIÓN - Créditos Difícil Cobro"));
    EXPECT_TRUE(m.Texto.contains(QStringLiteral(" de %1\r").arg(n))) << m.Texto.toStdString();
    EXPECT_TRUE(m.Texto.contains(QStringLiteral("\rSaldo registrado: $ "))) << m.Texto.toStdString();
    EXPECT_TRUE(form->UltimoFueSimulacion());
    EXPECT_EQ(corridas(), corridasAntes);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), dicobAntes);
    EXPECT_TRUE(DtmBpPdico->QryBpPdico->active()) << "the selection stays for the run";

    // The fixture's loans fail some checks: the report holds the simulation's lines.
    ASSERT_EQ(m.Icono, TIconoMensaje::Error) << m.Texto.toStdString();
    EXPECT_TRUE(form->BitBtnError->isEnabled());
    const QString archivo = env->path(QStringLiteral("simulacion.txt"));
    ASSERT_NO_THROW(form->ExportarReporteErrores(archivo));
    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString texto = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(texto.contains(QStringLiteral("Reporte Errores - SIMULACIÓN"))) << texto.left(2000).toStdString();
    EXPECT_TRUE(texto.contains(QStringLiteral("Saldo registrado: $ "))) << texto.left(2000).toStdString();
    // One line per loan with an error: those selected less those it would record.
    static const QRegularExpression cuenta(QStringLiteral("Registros procesados: (\\d+) de (\\d+)"));
    const QRegularExpressionMatch c = cuenta.match(m.Texto);
    ASSERT_TRUE(c.hasMatch());
    // Strictly fewer, because the report checked here needs at least one loan with an error.
    EXPECT_LT(c.captured(1).toInt(), n);
    // If 95 loans are selected and the summary says "80 de 95", the report must hold 95 - 80 = 15
    // loan lines.
    EXPECT_EQ(texto.count(QStringLiteral("  Préstamo ")), n - c.captured(1).toInt()) << texto.toStdString();
}

// "Cancelar" gives the simulation up: nothing shown, the form free again;
// freeing the form while it waits leaves nothing behind either.
TEST_F(Confirmacion, TheSimulationCanBeCancelledOrLeftByItsForm)
{
    form->QSDBQbe1->BuscarSinDialogo({});
    ASSERT_GT(DtmBpPdico->QryBpPdico->recordCount(), 0);
    TCapturaMensajes captura;
    QString boton;
    // Once the simulation waits (every call to the server handles events).
    QTimer mirar;
    mirar.setInterval(0);
    QObject::connect(&mirar, &QTimer::timeout, form, [&] {
        // Both conditions are needed: the dialog is used just below, and the simulation may
        // already be marked as going while the dialog does not exist yet.
        if (!form->Simulando() || !form->DlgSimulacion)
            return;
        mirar.stop();
        QPushButton *cancelar = form->DlgSimulacion->findChild<QPushButton *>();
        // The text is read before the click, since cancelling does away with the dialog and this
        // button with it.
        boton = cancelar->text();
        cancelar->click();
    });
    mirar.start();
    form->BitBtnSimular->click();
    mirar.stop();
    EXPECT_EQ(boton, QStringLiteral("&Cancelar"));
    EXPECT_TRUE(captura.Mensajes().isEmpty()) << captura.Mensajes().value(0).Texto.toStdString();
    EXPECT_FALSE(form->UltimoFueSimulacion());
    EXPECT_FALSE(form->Simulando());
    EXPECT_EQ(form->DlgSimulacion, nullptr);
    EXPECT_TRUE(form->findChildren<QProgressDialog *>().isEmpty());
    EXPECT_TRUE(form->BitBtnSimular->isEnabled());
    EXPECT_TRUE(form->BitBtnAcepta->isEnabled());
    EXPECT_TRUE(form->cmbEmpresa->isEnabled());

    // A plain copy of the pointer for the timer and the click. The fixture's own form is a guarded
    // pointer that turns null when the object is deleted, which is what the test looks at
    // afterwards.
    TFrmBpPdico *f = form;
    QTimer borrar;
    borrar.setInterval(0);
    QObject::connect(&borrar, &QTimer::timeout, [&] {
        if (!f->Simulando())
            return;
        // Stopped before the delete, so that no later tick reaches the freed form through f.
        borrar.stop();
        delete f;
    });
    borrar.start();
    // The form, and this button with it, is destroyed before click() returns. From here on only
    // form may be asked, never f.
    f->BitBtnSimular->click();
    borrar.stop();
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(captura.Mensajes().isEmpty());
    EXPECT_EQ(corridas(), 0) << "a simulation writes nothing";
}

// Runs `action`, closing the report's preview once it shows and `listo` says so.
void cerrandoVistaPrevia(
    const std::function<void()> &action, const std::function<bool()> &listo = [] { return true; })
{
    // The preview is modal and holds action() until it closes, so the timer has to be started
    // first and ticks inside the preview's own event loop. Being local, it ends with this function
    // even when no preview ever opened.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, &closer, [&] {
        QWidget *preview = QApplication::activeModalWidget();
        // listo() comes last in the condition, so it is asked only while the preview is the active
        // modal window. Callers rely on that to know that what they record in it happened with the
        // preview open.
        if (preview && preview->inherits("rtl::report::PreviewWindow") && listo()) {
            closer.stop();
            preview->close();
        }
    });
    closer.start();
    action();
}

// Exports whatever RptErrores prepared last, so it must be called before another report is
// prepared. A file that cannot be opened gives an empty text, which fails the caller's search for
// a phrase.
QString textoReporte(const QString &archivo)
{
    DtmGnLibre->frxSimpleTextExport->exportTo(DtmGnLibre->RptErrores->prepared(), archivo);
    QFile f(archivo);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class Seguimiento : public Confirmacion
{
protected:
    // Slows the run down enough to be caught halfway: with the more than 20 loans the tests ask
    // for, 21 x 25 ms is already over half a second.
    void tune(qbp::server::config::ServerSettings &s) override { s.pauseMsPerLoan = 25; }
};

// A run left going is shown again by a new form; "Errores" meanwhile shows
// the lines so far, and the run's end comes while that preview is open.
TEST_F(Seguimiento, ANewFormFollowsTheRunLeftGoingUntilItsEnd)
{
    // A run of this user from elsewhere (another window of the user): a worker of its own.
    form->QSDBQbe1->BuscarSinDialogo({});
    ASSERT_GT(DtmBpPdico->QryBpPdico->recordCount(), 20);
    TThLiquidador otra(true);
    // The values go by position: the selection's command text, 1, the session, the form's fields
    // as XML and the number of months. They are read from the form here because it is deleted
    // further down, and they must be set before start().
    otra.setDataIn(
        rtl::VarArrayOf({rtl::Variant::fromString(DtmBpPdico->QryBpPdico->commandText()), rtl::Variant::fromInt32(1),
                         rtl::Variant::fromInt32(gInSessionID), rtl::Variant::fromString(DtmBpPdico->CdsFormFields->xmlData()),
                         rtl::Variant::fromInt32(form->gInNroMeses)}));
    otra.start();
    qint64 corrida = 0;
    // Waits up to a minute for the run to appear in state P, handling events between looks. MAX
    // over no rows is null, which COALESCE turns into 0, so 0 stands for "not yet".
    for (QDeadlineTimer limite(60'000); !limite.hasExpired() && corrida <= 0;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        corrida = scalar(QStringLiteral("SELECT COALESCE(MAX(RMT_CORR), 0) FROM GN_CORRI WHERE IND_ESTA = 'P'"));
    }
    ASSERT_GT(corrida, 0) << "the run goes on in the server";
    // Some loans treated, so that the page has something to show.
    for (QDeadlineTimer limite(10000);
         !limite.hasExpired() && scalar(QStringLiteral("SELECT COALESCE(MAX(NRO_REGI), 0) FROM GN_RGPRO")) <= 0;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Waits for the worker on any way out from here, a failed ASSERT included. It is declared
    // after otra and so destroyed before it, which means the thread has ended by the time its
    // object goes.
    struct Join
    {
        TThLiquidador &t;
        ~Join() { t.waitFor(); }
    } join{otra};
    // The run belongs to the worker and not to this form, so it goes on in the server while the
    // form is replaced.
    delete form.data();

    form = new TFrmBpPdico;
    // Set before FormCreate(), which is where the new form finds the run and begins to follow it.
    form->IntervaloSeguimientoMs = 50;
    form->FormCreate();
    EXPECT_EQ(form->CorridaSeguida(), corrida);
    EXPECT_TRUE(form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabProgreso)));
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabProgreso);
    ASSERT_TRUE(form->BitBtnError->isEnabled()) << "the lines so far";
    // The page shows where the run stands: the gauge at the count told, the time since its start.
    const QRegularExpressionMatch tratados =
        QRegularExpression(QStringLiteral("^(\\d+) de \\d+$")).match(form->LblItemActual->text());
    ASSERT_TRUE(tratados.hasMatch()) << form->LblItemActual->text().toStdString();
    EXPECT_GT(tratados.captured(1).toInt(), 0);
    // Label and gauge must tell the same count: with "12 de 95" on the label, the gauge stands at
    // 12.
    EXPECT_EQ(form->GgePorProc->Progress(), tratados.captured(1).toInt());
    // The time counted from the run's start (a span, not the blank of a run that starts).
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+D:\\d+H:\\d+M:\\d+S\\.$")).match(form->LblEllapsed->text()).hasMatch())
        << form->LblEllapsed->text().toStdString();
    form->TmrSeguimiento->start(50);

    // Must exist before the preview opens, because the message of the run's end arrives while the
    // preview is showing.
    TCapturaMensajes captura;
    bool finConVistaAbierta = false;
    // The condition stays false until a message has been captured, so the preview is held open
    // until the run's end has been reported.
    cerrandoVistaPrevia([&] { form->BitBtnError->click(); },
                        [&] {
        finConVistaAbierta = !captura.Mensajes().isEmpty();
        return finConVistaAbierta;
    });
    EXPECT_TRUE(finConVistaAbierta) << "the end is reported while the partial report is open";
    // The report was prepared while the run was going, so it still carries the partial heading
    // although the run has ended since.
    EXPECT_TRUE(textoReporte(env->path(QStringLiteral("parcial.txt")))
                    .contains(QStringLiteral("Reporte parcial: el proceso sigue en ejecución")));
    ASSERT_EQ(captura.Mensajes().size(), 1);
    EXPECT_EQ(captura.Mensajes()[0].Titulo, QStringLiteral("Créditos Difícil Cobro"));
    EXPECT_TRUE(captura.Mensajes()[0].Texto.contains(QStringLiteral("Saldo registrado: $ ")))
        << captura.Mensajes()[0].Texto.toStdString();
    // Zero means that no run is being followed; the progress page is hidden again with it.
    EXPECT_EQ(form->CorridaSeguida(), 0);
    EXPECT_FALSE(form->PageControl1->isTabVisible(form->PageControl1->indexOf(form->TabProgreso)));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0);
}

// The form's own run: "Errores" while it goes shows the lines so far as a
// partial report, and the run's end (its summary, the history) comes while
// that preview is still open.
TEST_F(Seguimiento, TheOwnRunEndsWhileItsPartialReportIsOpen)
{
    form->QSDBQbe1->BuscarSinDialogo({});
    ASSERT_GT(DtmBpPdico->QryBpPdico->recordCount(), 20);
    TCapturaMensajes captura;
    bool abierta = false, finConVistaAbierta = false, historialAlDia = false;
    // The click on BitBtnAcepta keeps this test's code waiting until the run is over, so "Errores"
    // has to be pressed from a timer tick meanwhile.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // Once the form waits for its run, past "Procesando" (as the user
        // opens it): a slow start could deliver this tick before that.
        if (!form->EnEjecucion() || !form->BitBtnError->isEnabled() || captura.Mensajes().size() != 1)
            return;
        // Stopped before the preview opens: this tick lasts as long as the preview does, and
        // another one must not open a second.
        poll.stop();
        abierta = true;
        // A bound on the wait, so that an end held back fails here instead of hanging.
        const QDeadlineTimer limite(60'000);
        cerrandoVistaPrevia([&] { form->BitBtnError->click(); },
                            [&] {
            // Both signs are required: the form no longer marks itself as running, and the summary
            // has joined the starting notice as the second message.
            finConVistaAbierta = !form->EnEjecucion() && captura.Mensajes().size() == 2;
            if (finConVistaAbierta) {
                const QVector<TCorrida> &h = form->Historial->Corridas();
                // Looked at here and not after the click, to show that the history was already up
                // to date with the preview open. The ended run must be first, with the highest
                // number; the test for an empty list protects h[0].
                historialAlDia = !h.isEmpty() && !h[0].EnEjecucion()
                                 && h[0].Numero == scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
            }
            return finConVistaAbierta || limite.hasExpired();
        });
    });
    poll.start();
    form->BitBtnAcepta->click();
    // Fails when the run was over before any tick found it ready, in which case the checks below
    // would mean nothing.
    ASSERT_TRUE(abierta);
    EXPECT_TRUE(finConVistaAbierta) << "the end is shown while the preview is open";
    EXPECT_TRUE(historialAlDia) << "the history holds the ended run";
    EXPECT_TRUE(textoReporte(env->path(QStringLiteral("propia.txt")))
                    .contains(QStringLiteral("Reporte parcial: el proceso sigue en ejecución")));
    ASSERT_EQ(captura.Mensajes().size(), 2);
    EXPECT_EQ(captura.Mensajes()[1].Titulo, QStringLiteral("Créditos Difícil Cobro"));
    EXPECT_EQ(form->UltimoResumen(), captura.Mensajes()[1].Texto);
    EXPECT_FALSE(form->EnEjecucion());
    EXPECT_TRUE(form->QSDBQbe1->isEnabled());
    // A finished run closes the selection, unlike a no to the question or a simulation, which keep
    // it for another try.
    EXPECT_FALSE(DtmBpPdico->QryBpPdico->active());
}

// The history pages through the server; a row's report and summary; a
// reversal asked first, refused by a no, done by a yes.
TEST_F(Confirmacion, TheHistoryListsPagesReportsAndReversesRuns)
{
    // Two runs, each after a search of its own, since a finished run closes the selection. The
    // capture is made anew on each turn so that its messages count from zero.
    for (int i = 0; i < 2; ++i) {
        form->QSDBQbe1->BuscarSinDialogo({});
        TCapturaMensajes captura;
        form->BitBtnAcepta->click();
        ASSERT_EQ(captura.Mensajes().size(), 2);
    }
    ASSERT_EQ(corridas(), 2);
    THistorialCorridas &h = *form->Historial;
    // With one row a page, two runs make two pages, enough to try the paging.
    h.FilasPorPagina = 1;
    form->PageControl1->setCurrentWidget(form->TabHistorial);
    form->CargarHistorial();
    ASSERT_EQ(h.Corridas().size(), 1);
    EXPECT_EQ(h.Tabla->columnCount(), 12);
    EXPECT_EQ(h.Tabla->horizontalHeaderItem(10)->text(), QStringLiteral("Saldo Registrado"));
    const qint64 nueva = scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    EXPECT_EQ(h.Corridas()[0].Numero, nueva) << "newest first";
    EXPECT_TRUE(h.BtnMas->isEnabled());
    // The second page is full as well, 1 row of 1, so it cannot tell that it is the last. Only the
    // next call, which brings 0 rows, returns false and disables the button.
    EXPECT_TRUE(h.CargarMas());
    ASSERT_EQ(h.Corridas().size(), 2);
    EXPECT_LT(h.Corridas()[1].Numero, nueva);
    EXPECT_FALSE(h.CargarMas()) << "no older run";
    EXPECT_FALSE(h.BtnMas->isEnabled()) << "a page with fewer rows than asked is the last";
    EXPECT_EQ(h.Corridas().size(), 2);

    // The newest run (the loans the first left, all with errors): its
    // summary and its error report, kept with it.
    h.Seleccionar(0);
    // Row 0 is the newest run, so vieja holds the newer of the two, and ultima, taken from row 1
    // further down, the older.
    const TCorrida vieja = *h.Seleccionada();
    EXPECT_EQ(h.Tabla->item(0, 6)->text(), vieja.NombreEstado);
    EXPECT_EQ(h.Tabla->item(0, 10)->text(), TextoMonto(vieja.Saldo));
    {
        TCapturaMensajes captura;
        h.BtnResumen->click();
        ASSERT_EQ(captura.Mensajes().size(), 1);
        EXPECT_TRUE(captura.Mensajes()[0].Texto.startsWith(QStringLiteral("Corrida %1 (").arg(vieja.Numero)));
        EXPECT_TRUE(captura.Mensajes()[0].Texto.contains(LineaSaldoRegistrado(vieja.Saldo)));
    }
    ASSERT_GT(vieja.ConError, 0);
    // With no condition given, the preview is closed as soon as it shows; the prepared report
    // stays available to be exported as text.
    cerrandoVistaPrevia([&] { h.BtnErrores->click(); });
    const QString reporte = textoReporte(env->path(QStringLiteral("nueva.txt")));
    EXPECT_EQ(reporte.count(QStringLiteral("  Préstamo ")), vieja.ConError) << reporte.toStdString();
    EXPECT_TRUE(reporte.contains(LineaSaldoRegistrado(vieja.Saldo)));

    // Reversing the older: a no changes nothing, a yes restores its loans.
    h.FilasPorPagina = 50;
    // The page size was raised just above because a reversal reads the history again: with one row
    // a page only the newest run would come back, and the checks on index 1 need both.
    h.Seleccionar(1);
    // A copy, not the pointer: the reversal below replaces the list, and the run's original
    // figures are still needed for the checks after it.
    const TCorrida ultima = *h.Seleccionada();
    ASSERT_GT(ultima.Registrados, 0);
    ASSERT_TRUE(h.BtnReversar->isEnabled());
    // Each loan the run recorded has a BP_DICOB row with its number, so this count must equal
    // Registrados before the reversal and drop to 0 after it.
    const qint64 marcados = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = ?"), {ultima.Numero});
    ASSERT_EQ(marcados, ultima.Registrados);
    {
        TCapturaMensajes captura;
        captura.Responder(false);
        h.BtnReversar->click();
        ASSERT_EQ(captura.Preguntas().size(), 1);
        EXPECT_TRUE(captura.Preguntas()[0].Texto.contains(QStringLiteral("%1 créditos marcados por un saldo de %2")
                                                              .arg(ultima.Registrados)
                                                              .arg(TextoMontoEnFrase(ultima.Saldo))))
            << captura.Preguntas()[0].Texto.toStdString();
        EXPECT_TRUE(captura.Mensajes().isEmpty());
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = ?"), {ultima.Numero}), marcados);
    {
        TCapturaMensajes captura;
        // This capture was not told to answer no, so the question gets a yes and the reversal is
        // done.
        h.BtnReversar->click();
        ASSERT_EQ(captura.Mensajes().size(), 1);
        EXPECT_EQ(captura.Mensajes()[0].Texto, QStringLiteral("Corrida %1 reversada: %2 créditos restaurados por un saldo de %3.")
                                                   .arg(ultima.Numero)
                                                   .arg(ultima.Registrados)
                                                   .arg(TextoMontoEnFrase(ultima.Saldo)));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = ?"), {ultima.Numero}), 0);
    ASSERT_EQ(h.Corridas().size(), 2);
    // The run stays in the list with state R; a reversal removes its BP_DICOB rows but not the run
    // itself.
    EXPECT_EQ(h.Corridas()[1].Estado, u'R') << "the history is read again";
    // The whole table can be counted because the newer run recorded no loan: once the older is
    // reversed, nothing may be left in state D.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")), 0) << "its loans restored";
    // The table was filled again, so the row is selected anew before its button is looked at. With
    // the button disabled, the second reversal is then asked through the form's own method.
    h.Seleccionar(1);
    EXPECT_FALSE(h.BtnReversar->isEnabled()) << "a reversed run is not reversed again";
    // The server refuses a second reversal with its reason.
    EXPECT_THROW(form->Reversar(ultima.Numero), rtl::Exception);
}

} // namespace
