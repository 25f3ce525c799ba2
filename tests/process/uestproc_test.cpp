/*
 * Drives the run monitor, which shows a run's progress on a gauge and labels. Its shared state is
 * gEstTimer: IniciarEstado sets it up or resets it, RefrescarEstado copies the run's GN_RGPRO row
 * to the widgets and arms the timer, and LiberarEstado deletes it, so a start comes before a
 * refresh. The first two tests work on widgets alone. The Monitor fixture adds a connection and a
 * session, and writes the registry row that a refresh reads.
 */
#include "fixture.h"

#include "host/data/sdcomconnection.h"
#include "host/forms/ggauge.h"
#include "host/session/mensajes.h"
#include "process/uestproc.h"

#include <QLabel>
#include <QTimer>
#include <vector>

namespace {

using qbptest::ProcessServerTest;

// The widgets one monitor writes to. It keeps pointers to them between calls, so they must outlive
// the refreshes that use them.
struct Paginas
{
    TGauge gauge;
    QLabel info, tiempo, item, desc;
};

struct ColourCase
{
    int total;
    std::vector<int> progress; // the gauge's progress at each refresh
    int red, green;            // the gauge colour after the last one
};

// One step per refresh: red rises in the first half (progress/max <= 0.5),
// green falls in the second, each clamped to 0..255; the colour shown is
// truncated.
TEST(MonitorColour, StepsFromGreenThroughYellowToRed)
{
    // Progress stays at 10, inside the first half, so the red reached depends on the number of
    // refreshes and not on how far the gauge is.
    const std::vector<int> fifty(50, 10), fortyNine(49, 10);
    // With a total of 100 a step is 5.1, so 49 steps make 249.9, shown as 249. With a total of 3 a
    // step is 170: progress 1 lifts red to 170, progress 2 lowers green from 255 to 85, and one
    // more step would give -85, so green stops at 0.
    const ColourCase cases[] = {
        {100, fifty, 255, 255},                          // 50 steps of 5.1 reach the limit
        {100, fortyNine, 249, 255}, {100, {50}, 5, 255}, // exactly half counts as the first half
        {100, {51}, 0, 249},        {1, {0}, 255, 255},  // step 510: one refresh reaches the limit
        {1, {0, 1}, 255, 0},        {3, {1, 2}, 170, 85},
        {3, {1, 2, 3, 3}, 170, 0},  {100, {150}, 0, 249}, // progress beyond the maximum: full
    };
    for (const auto &c : cases) {
        Paginas p;
        // Starting again without a release resets the colour to red 0 and green 255, so a case
        // does not inherit the steps of the one before.
        IniciarEstado(&p.gauge, c.total, &p.info, &p.tiempo, &p.item);
        ASSERT_NE(gEstTimer, nullptr);
        // Red needs 255 levels up and green 255 down, which makes 510 to spread over the total.
        EXPECT_DOUBLE_EQ(double(gEstTimer->FPasosDeColor), 510.0 / c.total);
        for (int progress : c.progress) {
            p.gauge.setProgress(progress);
            // The step changes the two colour fields in place, and takes the progress from the
            // gauge rather than from the case: the gauge has already cut 150 down to 100.
            TEstTimer::PasoDeColor(gEstTimer->FColorRojo, gEstTimer->FColorVerde, gEstTimer->FPasosDeColor, p.gauge.Progress(),
                                   p.gauge.MaxValue());
        }
        SCOPED_TRACE(testing::Message() << "total " << c.total << ", refreshes " << c.progress.size());
        EXPECT_EQ(int(gEstTimer->FColorRojo), c.red);
        EXPECT_EQ(int(gEstTimer->FColorVerde), c.green);
    }
    LiberarEstado();
}

TEST(MonitorStart, ResetsLabelsGaugeAndColourAndLeavesTheTimerOff)
{
    Paginas p;
    p.desc.setText(QStringLiteral("antes"));
    IniciarEstado(&p.gauge, 250, &p.info, &p.tiempo, &p.item, &p.desc);
    EXPECT_EQ(p.info.text(), QString());
    EXPECT_EQ(p.tiempo.text(), QStringLiteral("0D:0H:0M:0S"));
    EXPECT_EQ(p.item.text(), QStringLiteral("0 de 250"));
    EXPECT_EQ(p.desc.text(), QStringLiteral("Procesando..."));
    EXPECT_EQ(p.gauge.MaxValue(), 250);
    EXPECT_EQ(p.gauge.Progress(), 0);
    EXPECT_EQ(p.gauge.ForeColor(), QColor(0, 255, 0));
    ASSERT_TRUE(gEstTimer->FTimer);
    EXPECT_FALSE(gEstTimer->FTimer->isActive());
    // In milliseconds, so the display renews itself every 20 seconds once a refresh has armed the
    // timer.
    EXPECT_EQ(gEstTimer->FTimer->interval(), 20000);
    EXPECT_EQ(gEstTimer->FTimer->parent(), Application());

    // A later start without a description label keeps the earlier one.
    Paginas q;
    // A leftover from an earlier run, so that the zero below proves the second start resets the
    // colour.
    gEstTimer->FColorRojo = 200;
    IniciarEstado(&q.gauge, 10, &q.info, &q.tiempo, &q.item);
    EXPECT_EQ(gEstTimer->FLblDesProc, &p.desc);
    EXPECT_EQ(double(gEstTimer->FColorRojo), 0.0);
    EXPECT_EQ(q.item.text(), QStringLiteral("0 de 10"));

    // Released: the timer goes with the monitor.
    QPointer<QTimer> timer = gEstTimer->FTimer;
    LiberarEstado();
    EXPECT_EQ(gEstTimer, nullptr);
    // A QPointer turns null when its object is destroyed, so this shows the timer was deleted and
    // not just stopped.
    EXPECT_TRUE(timer.isNull());
    LiberarEstado(); // a second release finds nothing
}

// Runs the monitor against a live server session. Tests call registro to set what the next refresh
// will find.
class Monitor : public ProcessServerTest
{
protected:
    void SetUp() override
    {
        ProcessServerTest::SetUp();
        // No wait after a refresh, which keeps the tests fast; TearDown puts back 1500 because the
        // setting outlives the test.
        setEsperaRefresco(0);
        conn = std::make_unique<SDCOMConnection>();
        session = conectar(*conn);
    }
    void TearDown() override
    {
        // The monitor reads through this connection again on its own timer, so it goes before the
        // connection, and the connection before the server.
        LiberarEstado();
        setEsperaRefresco(1500);
        conn.reset();
        ProcessServerTest::TearDown();
    }
    // Leaves exactly one row in the registry, for company 1 and this session. Without the delete,
    // a second call in a test would add a row beside the first.
    void registro(double codEmpl, const QString &nombre, int total, int hechos, const QString &desc = {})
    {
        sql(QStringLiteral("DELETE FROM GN_RGPRO"));
        // The values follow the column order, not the parameter order: the total goes to NUM_RGPR,
        // and the records done come last, in NRO_REGI.
        sql(QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL, NOM_EMPL, NUM_RGPR,"
                           " DES_RGPR, NRO_REGI, ACT_USUA, ACT_HORA, ACT_ESTA) VALUES (1, ?, 'PRUEBA', 'QBPPDICO', ?, ?, ?, ?, ?,"
                           " 'PRUEBA', '2024-01-01 00:00:00.000', 'A')"),
            {session, codEmpl, nombre, total, desc, hechos});
    }
    std::unique_ptr<SDCOMConnection> conn;
    qint32 session = 0;
};

TEST_F(Monitor, RefreshShowsTheRegistryRowAndArmsTheTimer)
{
    Paginas p;
    registro(12345678, QStringLiteral("  PEREZ GOMEZ JUAN  "), 100, 30, QStringLiteral(" Liquidando "));
    IniciarEstado(&p.gauge, 100, &p.info, &p.tiempo, &p.item, &p.desc);
    // A TDateTime counts days, so 65 seconds is 65/SecsPerDay; the elapsed label then reads 1M:5S.
    const rtl::TDateTime start = rtl::Now() - 65.0 / rtl::SecsPerDay;
    RefrescarEstado(conn.get(), 1, session, &p.gauge, &p.info, &p.tiempo, &p.item, start);

    EXPECT_EQ(p.info.text(), QStringLiteral("12345678 PEREZ GOMEZ JUAN"));
    EXPECT_EQ(p.tiempo.text(), QStringLiteral("0D:0H:1M:5S."));
    EXPECT_EQ(p.item.text(), QStringLiteral("30 de 100"));
    EXPECT_EQ(p.desc.text(), QStringLiteral("Liquidando"));
    EXPECT_EQ(p.gauge.Progress(), 30);
    EXPECT_EQ(p.gauge.PercentText(), QStringLiteral("30%"));
    // One refresh at 30 of 100 is in the first half: red takes a single step of 5.1, shown as 5.
    EXPECT_EQ(p.gauge.ForeColor(), QColor(5, 255, 0));
    EXPECT_EQ(gEstTimer->FCodEmpl, 12345678.0);
    EXPECT_EQ(gEstTimer->FDtHorInic, start);
    ASSERT_TRUE(gEstTimer->FTimer);
    EXPECT_TRUE(gEstTimer->FTimer->isActive());

    // The timer's refresh reads the registry again, with the same run.
    registro(12345679, QStringLiteral("RUIZ ANA"), 100, 70);
    // Called directly rather than waiting 20 seconds. It takes no arguments, so it depends on the
    // connection, session and start time kept by the refresh above.
    gEstTimer->TimerActualizar();
    EXPECT_EQ(p.info.text(), QStringLiteral("12345679 RUIZ ANA"));
    EXPECT_EQ(p.item.text(), QStringLiteral("70 de 100"));
    // 70 of 100 is in the second half, so green drops to 249.9 while red keeps its earlier step.
    EXPECT_EQ(p.gauge.ForeColor(), QColor(5, 249, 0));
    EXPECT_EQ(p.desc.text(), QStringLiteral("Liquidando")); // an empty description changes nothing
}

TEST_F(Monitor, ARegistryTotalAboveTheSelectionBecomesTheTotal)
{
    Paginas p;
    registro(10, QStringLiteral("A"), 120, 30);
    IniciarEstado(&p.gauge, 100, &p.info, &p.tiempo, &p.item);
    RefrescarEstado(conn.get(), 1, session, &p.gauge, &p.info, &p.tiempo, &p.item, rtl::Now());
    EXPECT_EQ(p.gauge.MaxValue(), 120);
    // The stored total grows with the gauge's maximum, so the label and the percentage agree: 30
    // of 120 is 25%.
    EXPECT_EQ(gEstTimer->FCantRegis, 120);
    EXPECT_EQ(p.item.text(), QStringLiteral("30 de 120"));
    EXPECT_EQ(p.gauge.PercentText(), QStringLiteral("25%"));

    // More records done than the total: the gauge shows full.
    registro(11, QStringLiteral("B"), 120, 150);
    gEstTimer->ActEstado();
    EXPECT_EQ(p.gauge.Progress(), 120);
    EXPECT_EQ(p.gauge.PercentText(), QStringLiteral("100%"));
    // The label keeps the registry's own count even though the gauge stops at its maximum.
    EXPECT_EQ(p.item.text(), QStringLiteral("150 de 120"));
}

TEST_F(Monitor, NoRowOrNoEmployeeLeavesTheLabelsAndStillWaitsWithEventsLive)
{
    Paginas p;
    IniciarEstado(&p.gauge, 40, &p.info, &p.tiempo, &p.item);
    // A start leaves this label empty, so a marker text is needed to tell an untouched label from
    // a cleared one.
    p.info.setText(QStringLiteral("sin cambios"));
    // A row with employee code 0 counts as no row at all, even though it carries 20 records done.
    const struct
    {
        bool row;
        double codEmpl;
    } cases[] = {{false, 0}, {true, 0}};
    for (const auto &c : cases) {
        sql(QStringLiteral("DELETE FROM GN_RGPRO"));
        if (c.row)
            registro(c.codEmpl, QStringLiteral("X"), 40, 20);
        // The wait after the refresh handles events: a timer due during it fires.
        setEsperaRefresco(300);
        bool fired = false;
        // Due well inside the 300 ms wait; it can fire only if that wait runs the event loop.
        QTimer::singleShot(20, [&] { fired = true; });
        RefrescarEstado(conn.get(), 1, session, &p.gauge, &p.info, &p.tiempo, &p.item, rtl::Now());
        EXPECT_TRUE(fired) << "row " << c.row;
        EXPECT_EQ(p.info.text(), QStringLiteral("sin cambios"));
        EXPECT_EQ(p.item.text(), QStringLiteral("0 de 40"));
        EXPECT_EQ(p.gauge.Progress(), 0);
        // A refresh with nothing to show takes no colour step either.
        EXPECT_EQ(p.gauge.ForeColor(), QColor(0, 255, 0));
        // The timer is armed all the same, so a row written later is still picked up.
        EXPECT_TRUE(gEstTimer->FTimer->isActive());
    }
}

TEST_F(Monitor, AFailedReadLeavesTheTimerOffAndReachesTheCaller)
{
    Paginas p;
    IniciarEstado(&p.gauge, 40, &p.info, &p.tiempo, &p.item);
    SDCOMConnection nowhere;
    nowhere.setComputerName(QStringLiteral("127.0.0.1"));
    nowhere.setServerGUID(QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    nowhere.setServerName(QStringLiteral("Ninguno.Servidor"));
    // The caller started this refresh, so it gets the exception itself; the timer is armed only
    // after a successful read.
    EXPECT_THROW(RefrescarEstado(&nowhere, 1, session, &p.gauge, &p.info, &p.tiempo, &p.item, rtl::Now()), rtl::Exception);
    EXPECT_FALSE(gEstTimer->FTimer->isActive());
    EXPECT_EQ(p.item.text(), QStringLiteral("0 de 40"));

    // From the timer, the error goes to the standard error display.
    TCapturaMensajes captura;
    // No caller stands above a timer event to catch an exception, so the error must end here as
    // one message.
    gEstTimer->TimerActualizar();
    ASSERT_EQ(captura.Mensajes().size(), 1);
    EXPECT_EQ(captura.Mensajes().at(0).Icono, TIconoMensaje::Error);
    EXPECT_FALSE(captura.Mensajes().at(0).Texto.isEmpty());
}

} // namespace
