// The window and a server that falls silent or whose database restarts,
// against the real server program: a call or a search waiting on a stopped
// server (SIGSTOP) leaves the interface thread handling its events, says
// that it waits and can be given up, and the next click works once the
// server answers again; a PostgreSQL restarted while the server is idle
// costs no failed click.

#include "host/data/sclientdataset.h"
#include "host/session/esperaservidor.h"
#include "platform/data/datapacket.h"
#include "proto/statements.h"
#include "server/serverfixture.h"
#include "support/serverprocess.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <functional>

namespace qbptest {
namespace {

using rtl::Variant;

class Silence : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (server && server->running())
            ::kill(pid_t(server->pid()), SIGCONT);
        server.reset();
        setAvisoEspera(std::chrono::seconds(1));
        rtl::setInstallationDir(QString());
    }

    // The server on `database` settings, registered for this test's desktop.
    void startServer(const QByteArray &database)
    {
        const QString settings = home.filePath(QStringLiteral("servidor.ini"));
        ServerProcess::writeSettings(settings, "[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nIteracionesClave=1000\n" + database
                                                   + "[Demo]\nUsuario=" + DemoUser.toUtf8() + "\nClave=" + DemoPassword.toUtf8()
                                                   + "\nPrestamos=600\n");
        server = ServerProcess::started(home.path(), {QStringLiteral("--settings"), settings, QStringLiteral("--no-register")});
        ASSERT_TRUE(server->waitListening()) << server->output().toStdString();
        rtl::setInstallationDir(home.path());
        rtl::wire::registerTransport(ClassicName, rtl::wire::PlaintextTransport, rtl::wire::serverRegistryPath());
        rtl::wire::registerServer({ClassicGuid, ClassicName, server->endpoint()}, rtl::wire::serverRegistryPath());
        c.setComputerName(QStringLiteral("127.0.0.1"));
        c.setServerGUID(ClassicGuid);
        c.setServerName(ClassicName);
        session = demoLogin(c);
        search.setRemoteServer(&c);
        search.setProviderName(QStringLiteral("DtsPBpPdico"));
        search.setCommandText(qbp::contract::selectionLines());
        search.params()
            .createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI"))
            .setAsDateTime(rtl::EncodeDate(2030, 1, 1));
    }

    // The search as "Buscar" makes it: the rows it brought.
    int buscar()
    {
        search.close();
        search.open();
        return search.recordCount();
    }
    Variant progreso()
    {
        Variant out = rtl::VarArrayEmpty();
        QString error;
        const Variant r = c.appServer().call(QStringLiteral("Progreso"),
                                             rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(session)}), out, error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return r;
    }

    QTemporaryDir home;
    std::unique_ptr<ServerProcess> server;
    SDCOMConnection c;
    SClientDataSet search;
    qint32 session = 0;
};

// What the user sees while `action` waits: how often the event loop ran,
// the wait window's text, and the click on its "Cancelar".
struct Watch
{
    int ticks = 0;
    QString shown;
    bool clicked = false;
    QTimer timer;

    Watch()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++ticks;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() != QLatin1String("EsperaServidor") || !w->isVisible())
                    continue;
                if (auto *label = w->findChild<QLabel *>(QStringLiteral("LblEspera")); label && shown.isEmpty())
                    shown = label->text();
                if (auto *button = w->findChild<QPushButton *>(QStringLiteral("BtnCancelarEspera")); button && !clicked) {
                    clicked = true;
                    button->click();
                }
            }
        });
        timer.start();
    }
};

TEST_F(Silence, AStoppedServerLeavesTheWindowLiveAndItsWaitCanBeGivenUp)
{
    startServer("[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n");
    // The silence is not noticed by the transport within the test: the
    // user is the one who stops waiting.
    c.close();
    c.setKeepAlive({std::chrono::minutes(5), std::chrono::minutes(1)});
    session = demoLogin(c);
    setAvisoEspera(std::chrono::milliseconds(200));
    const int rows = buscar();
    ASSERT_GT(rows, 100);

    const struct
    {
        const char *what;
        std::function<void()> action;
    } cases[] = {{"a call", [&] { progreso(); }}, {"a search", [&] { buscar(); }}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        search.close();
        ::kill(pid_t(server->pid()), SIGSTOP);
        QString failure;
        {
            Watch watch;
            try {
                k.action();
            } catch (const rtl::Exception &e) {
                failure = e.message();
            }
            EXPECT_EQ(watch.shown, TextoEsperandoServidor);
            EXPECT_TRUE(watch.clicked);
            EXPECT_GT(watch.ticks, 5) << "the interface thread did not handle its events while it waited";
        }
        EXPECT_EQ(failure, QStringLiteral("Se canceló la espera del servidor de aplicaciones."));
        for (QWidget *w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->objectName() == QLatin1String("EsperaServidor") && w->isVisible()) << "the wait window stayed";
        EXPECT_FALSE(search.active()) << "no half search";

        // The server answers again: the next click works, nothing lost.
        ::kill(pid_t(server->pid()), SIGCONT);
        EXPECT_EQ(progreso().toInt32(), 0);
        EXPECT_EQ(buscar(), rows);
    }
}

// A throw-away PostgreSQL cluster of this test's own, on a free port, that
// the test may restart without disturbing others.
class OwnCluster
{
public:
    OwnCluster()
    {
        // The cluster's owner may be another user (the "postgres" of a root
        // run): its folder is reachable by it.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return;
        port = probe.serverPort();
        probe.close();
        ok = run(QStringLiteral("\"$QBP_SOURCE_DIR\"/scripts/pg-test.sh start %1 %2")
                     .arg(dir.filePath(QStringLiteral("pg")))
                     .arg(port));
    }
    ~OwnCluster()
    {
        if (port)
            run(QStringLiteral("\"$QBP_SOURCE_DIR\"/scripts/pg-test.sh stop %1").arg(dir.filePath(QStringLiteral("pg"))));
    }
    bool restart() const
    {
        return run(QStringLiteral("bindir=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1);"
                                  " cmd=\"$bindir/pg_ctl -D %1/data -m fast -w restart\";"
                                  " if [ \"$(id -u)\" -eq 0 ]; then runuser -u postgres -- $cmd; else $cmd; fi")
                       .arg(dir.filePath(QStringLiteral("pg"))));
    }

    QTemporaryDir dir{QStringLiteral("/tmp/qbp-pg-XXXXXX")};
    int port = 0;
    bool ok = false;

private:
    static bool run(const QString &script)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
        const bool done = p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!done)
            ADD_FAILURE() << script.toStdString() << "\n" << p.readAll().toStdString();
        return done;
    }
};

TEST_F(Silence, APostgreSQLRestartedWhileTheServerIsIdleCostsNoFailedClick)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    OwnCluster pg;
    ASSERT_TRUE(pg.ok);
    startServer(QStringLiteral("[BaseDatos]\nTipo=PG\nServidor=127.0.0.1\nPuerto=%1\nBase=qbp_test\nUsuario=qbp\n")
                    .arg(pg.port)
                    .toUtf8());
    const int rows = buscar();
    ASSERT_GT(rows, 100);
    // Every pooled connection of the server has been used once.
    for (int i = 0; i < 8; ++i)
        progreso();

    ASSERT_TRUE(pg.restart());
    EXPECT_EQ(buscar(), rows) << "the first search after the restart";
    Variant out = rtl::VarArrayEmpty();
    QString error;
    const Variant request =
        rtl::VarArrayOf({Variant(qbp::contract::selectionText()), Variant::fromInt32(1), Variant::fromInt32(session),
                         Variant(processDatePacket(rtl::EncodeDate(2030, 1, 1))), Variant::fromInt32(0)});
    c.appServer().call(QStringLiteral("Procesar"), request, out, error);
    EXPECT_FALSE(error.contains(QStringLiteral("base de datos"))) << error.toStdString();
    ASSERT_EQ(out.arraySize(), 4) << error.toStdString();
    // Every selected loan treated: recorded or with its error line.
    EXPECT_EQ(out.at(0).toInt32(), rows);
    EXPECT_EQ(out.at(2).toInt32() + out.at(3).toInt32(), rows);
    EXPECT_EQ(buscar(), out.at(3).toInt32()) << "only the loans with errors are left";
}

} // namespace
} // namespace qbptest
