// Stateless replicas on PostgreSQL: two qbp-server processes on one
// database serve the same clients. A client logs in through one, fetches
// and runs through the other; the one running the run is killed part-way;
// a rerun through the survivor finishes the rest, every loan done once. A
// replica that stops answering (SIGSTOP) or dies between calls, during a
// run or during a search hands the desktop's connection to the other.

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "platform/rpc/failover.h"
#include "platform/rpc/remote.h"
#include "platform/rpc/transport.h"
#include "proto/statements.h"
#include "server/serverfixture.h"
#include "support/serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <csignal>
#include <iostream>
#include <thread>

namespace qbptest {
namespace {

using rtl::Variant;
using rtl::rpc::ERemoteError;
using rtl::rpc::RemoteSession;

class Replicas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QBP_BINARY_DIR_OR_SKIP(bin);
        QBP_SKIP_WITHOUT_POSTGRES();
        pg = std::make_unique<PgDatabase>();
        const qbp::server::config::DatabaseSettings db = serverSettings(*pg);
        settings = home.filePath(QStringLiteral("servidor.ini"));
        ServerProcess::writeSettings(
            settings, QStringLiteral("[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nPausaPorPrestamoMs=50\nIteracionesClave=1000\n"
                                     "RevisionProcesosMs=500\n"
                                     "[BaseDatos]\nTipo=PG\nServidor=%1\nPuerto=%2\nBase=%3\nUsuario=%4\n"
                                     "[Demo]\nUsuario=%5\nClave=%6\nPrestamos=%7\n")
                          .arg(db.host)
                          .arg(db.port)
                          .arg(db.name, db.user, DemoUser, DemoPassword)
                          .arg(loans)
                          .toUtf8());
        // The replicas speak plaintext on loopback, as this computer's registry says.
        rtl::setInstallationDir(home.path());
        rtl::wire::registerTransport(ClassicName, rtl::wire::PlaintextTransport, rtl::wire::serverRegistryPath());
        // One after the other: the first start creates the schema and the demo data.
        for (Replica &r : replicas)
            start(r);
    }
    void TearDown() override
    {
        rtl::setInstallationDir(QString());
        for (Replica &r : replicas) {
            if (r.process && r.process->running())
                ::kill(pid_t(r.process->pid()), SIGCONT); // a stopped one ends as any other
            r.process.reset();
        }
    }

    int loans = 600;

    // A desktop's connection to both replicas, the first listed first, that
    // notices a silent server within a second or two.
    std::unique_ptr<SDCOMConnection> desktop()
    {
        rtl::wire::registerServer({ClassicGuid, ClassicName, replicas[0].endpoint + QStringLiteral(", ") + replicas[1].endpoint},
                                  rtl::wire::serverRegistryPath());
        auto c = std::make_unique<SDCOMConnection>();
        c->setComputerName(QStringLiteral("127.0.0.1"));
        c->setServerGUID(ClassicGuid);
        c->setServerName(ClassicName);
        c->setConnectTimeout(std::chrono::seconds(1));
        c->setKeepAlive({std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
        return c;
    }
    // The clean-up the form makes before a run: not a reading call.
    static Variant cleanup(qint32 session)
    {
        return rtl::VarArrayOf({Variant(qbp::contract::DeleteGnRgpro), Variant::fromInt32(1), Variant::fromInt32(session),
                                Variant(DemoUser), Variant(QStringLiteral("QBPPDICO"))});
    }

    struct Replica
    {
        std::unique_ptr<ServerProcess> process;
        // The address as the server printed it, set by start(); it is still empty if the start
        // failed.
        QString endpoint;
    } replicas[2];

    void start(Replica &r)
    {
        r.process =
            ServerProcess::started(home.path(), {QStringLiteral("--settings"), settings, QStringLiteral("--no-register")});
        ASSERT_TRUE(r.process->waitListening()) << r.process->output().toStdString();
        r.endpoint = r.process->endpoint();
    }

    static Variant loginRequest()
    {
        return rtl::VarArrayOf({Variant(QStringLiteral("QUELVO")), Variant(DemoUser), Variant(DemoPassword),
                                Variant(QStringLiteral("U")), Variant::fromInt32(1), Variant(QStringLiteral("QBPPDICO")),
                                Variant(QStringLiteral("127.0.0.1")), Variant(QStringLiteral("DCOM")),
                                Variant(QStringLiteral("N"))});
    }
    static Variant runRequest(qint32 session)
    {
        return rtl::VarArrayOf({Variant(qbp::contract::selectionText()), Variant::fromInt32(1), Variant::fromInt32(session),
                                Variant(processDate()), Variant::fromInt32(0)});
    }
    static QString processDate()
    {
        rtl::FieldDef def;
        def.name = QStringLiteral("FEC_PROC");
        def.type = rtl::FieldType::DateTime;
        return QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{Variant::fromDate(rtl::EncodeDate(2030, 1, 1))}}));
    }
    // The selection's rows through `session` (the provider the form reads).
    static int selected(RemoteSession &session)
    {
        const QByteArray packet = session.fetch(
            QStringLiteral("DtsPBpPdico"), qbp::contract::selectionLines(),
            {{QStringLiteral("P_FEC_CAPI"), int(rtl::FieldType::DateTime), 1, Variant::fromDate(rtl::EncodeDate(2030, 1, 1))}});
        return int(packet.count("<ROW "));
    }
    qint64 scalar(const QString &text)
    {
        qbp::server::db::Database db(serverSettings(*pg));
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    }
    // Every loan once: `records` records, one per marked loan, none twice.
    void expectEachLoanOnce(qint64 records)
    {
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), records);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")), records);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT COD_EMPR, RMT_PRES FROM BP_DICOB"
                                        " GROUP BY COD_EMPR, RMT_PRES HAVING COUNT(*) > 1) X")),
                  0);
    }

    QString bin, settings;
    QTemporaryDir home;
    // Members are destroyed after TearDown(), so this object outlives the server processes that
    // use its database.
    std::unique_ptr<PgDatabase> pg;
};

TEST_F(Replicas, ARunKilledOnOneReplicaIsFinishedThroughTheOther)
{
    // Log in through the first replica.
    RemoteSession session(replicas[0].endpoint);
    session.open(ClassicGuid, ClassicName, QString(), QStringLiteral("127.0.0.1"));
    QVector<Variant> login{loginRequest(), rtl::VarArrayEmpty(), Variant::fromString(QString())};
    ASSERT_EQ(session.call(QStringLiteral("ProgramLogin"), login).toInt32(), 0) << login[2].toStringOrEmpty().toStdString();
    const qint32 number = login[1].at(0).toInt32();

    // Fetch through the second: the instance and its login are the database's.
    ASSERT_TRUE(session.moveTo(replicas[1].endpoint));
    const int before = selected(session);
    ASSERT_GT(before, 100);

    // Run through the second, and kill it part-way.
    std::string runFailure;
    std::thread run([&] {
        try {
            QVector<Variant> args{runRequest(number), rtl::VarArrayEmpty(), Variant::fromString(QString())};
            session.call(QStringLiteral("Procesar"), args);
            runFailure = "the run was not cut";
        } catch (const rtl::Exception &) {
            // the replica died under the call
        }
    });
    auto waitForRecords = [&](qint64 n) {
        QElapsedTimer t;
        t.start();
        while (scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")) < n && t.elapsed() < 120'000)
            QThread::msleep(20);
    };
    waitForRecords(20);
    replicas[1].process->kill();
    run.join();
    EXPECT_EQ(runFailure, "");
    // The database still carries out, each whole, the loans it had received
    // from the dead replica: wait until the count stands still.
    qint64 doneFirst = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB"));
    for (qint64 previous = -1; previous != doneFirst;) {
        previous = doneFirst;
        QThread::msleep(500);
        doneFirst = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB"));
    }
    ASSERT_GE(doneFirst, 20);

    // Each loan done or untouched.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")), doneFirst);

    // The rerun, through the survivor, on the same instance.
    ASSERT_TRUE(session.moveTo(replicas[0].endpoint));
    const int remaining = selected(session);
    EXPECT_EQ(remaining, before - doneFirst);
    QVector<Variant> args{runRequest(number), rtl::VarArrayEmpty(), Variant::fromString(QString())};
    session.call(QStringLiteral("Procesar"), args, std::chrono::minutes(10));
    ASSERT_EQ(args[1].arraySize(), 4) << args[2].toStringOrEmpty().toStdString();
    const qint32 total = args[1].at(0).toInt32(), processed = args[1].at(2).toInt32(), errors = args[1].at(3).toInt32();
    EXPECT_EQ(total, remaining);
    EXPECT_EQ(processed + errors, remaining);

    // Every loan once: one record per marked loan, the two runs' loans
    // adding up, and nothing left that a run could still take.
    expectEachLoanOnce(doneFirst + processed);
    EXPECT_EQ(selected(session), errors) << "only the loans with errors are left";
}

TEST_F(Replicas, AReadingCallIsRepeatedOnTheSurvivor)
{
    rtl::setInstallationDir(home.path());
    rtl::wire::registerServer({ClassicGuid, ClassicName, replicas[0].endpoint + QStringLiteral(", ") + replicas[1].endpoint},
                              rtl::wire::serverRegistryPath());
    SDCOMConnection c;
    c.setComputerName(QStringLiteral("127.0.0.1"));
    c.setServerGUID(ClassicGuid);
    c.setServerName(ClassicName);
    Variant out = rtl::VarArrayEmpty();
    QString error;
    ASSERT_EQ(c.appServer().call(QStringLiteral("ProgramLogin"), loginRequest(), out, error).toInt32(), 0) << error.toStdString();
    const qint32 number = out.at(0).toInt32();
    ASSERT_EQ(c.endpoint(), replicas[0].endpoint);

    replicas[0].process->kill();
    Variant progress = rtl::VarArrayEmpty();
    EXPECT_NO_THROW(c.appServer().call(QStringLiteral("Progreso"),
                                       rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(number)}), progress, error))
        << "the connection did not move to the survivor";
    EXPECT_EQ(c.endpoint(), replicas[1].endpoint);
    rtl::setInstallationDir(QString());
}

// The replica in use goes silent (stopped) or dies (killed) while the
// desktop is idle: its next calls are answered by the other replica within
// seconds. A call refused by the dead one's closed port never reached it,
// so even the clean-up ("EjecutarSQL") is sent on; a stopped one holds the
// call it was sent and may still carry it out, so only a reading call is
// repeated after it, and the clean-up is not.
TEST_F(Replicas, ASilentOrDeadReplicaHandsTheNextCallsToTheOther)
{
    const struct
    {
        int signal;
        const char *first; // the first call after the fault
        bool repeated;     // answered by the other replica, or refused saying why
    } cases[] = {{SIGKILL, "EjecutarSQL", true}, {SIGSTOP, "Progreso", true}, {SIGSTOP, "EjecutarSQL", false}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.first) + (k.signal == SIGSTOP ? " after SIGSTOP" : " after SIGKILL"));
        auto c = desktop();
        const qint32 session = demoLogin(*c);
        ASSERT_EQ(c->endpoint(), replicas[0].endpoint);
        ::kill(pid_t(replicas[0].process->pid()), k.signal);
        if (k.signal == SIGKILL)
            replicas[0].process->process().waitForFinished();

        QElapsedTimer clock;
        clock.start();
        Variant out = rtl::VarArrayEmpty();
        QString error, failure;
        Variant first;
        try {
            first = QString::fromLatin1(k.first) == QLatin1String("EjecutarSQL")
                        ? c->appServer().call(QStringLiteral("EjecutarSQL"), cleanup(session), out, error)
                        : c->appServer().call(QStringLiteral("Progreso"),
                                              rtl::VarArrayOf({Variant::fromInt32(1), Variant::fromInt32(session)}), out, error);
        } catch (const ERemoteError &e) {
            failure = e.message();
        }
        std::cout << "[ noticed  ] " << k.first << (k.signal == SIGSTOP ? " after SIGSTOP" : " after SIGKILL")
                  << ": the connection was on the other replica after " << clock.elapsed() << " ms\n";
        if (k.repeated) {
            EXPECT_EQ(failure, QString());
            EXPECT_EQ(first.toInt32(), 0) << error.toStdString();
        } else {
            EXPECT_TRUE(failure.contains(QStringLiteral("\"EjecutarSQL\" no se repitió; la conexión pasa al servidor de "
                                                        "aplicaciones en %1")
                                             .arg(replicas[1].endpoint)))
                << failure.toStdString();
        }
        EXPECT_EQ(c->endpoint(), replicas[1].endpoint);
        // The login went with the connection: the clean-up is this session's.
        out = rtl::VarArrayEmpty();
        EXPECT_EQ(c->appServer().call(QStringLiteral("EjecutarSQL"), cleanup(session), out, error).toInt32(), 0)
            << error.toStdString();
        EXPECT_EQ(c->endpoint(), replicas[1].endpoint);

        // The next case starts on a first replica that answers.
        c.reset();
        replicas[0].process->kill();
        start(replicas[0]);
        rtl::rpc::rememberEndpoint(ClassicGuid + QLatin1Char('|') + ClassicName, replicas[0].endpoint);
    }
}

// The replica running a run stops (SIGSTOP): the desktop hears within
// seconds that the run's connection was lost, and where it went. Once the
// stopped replica is gone for good, the other closes the run with what it
// recorded, and a rerun through it treats the rest, each loan once: what
// the user's message says.
TEST_F(Replicas, ARunOnAStoppedReplicaIsToldAndARerunThroughTheOtherFinishesIt)
{
    auto c = desktop();
    const qint32 session = demoLogin(*c);
    ASSERT_EQ(c->endpoint(), replicas[0].endpoint);
    const qint64 eligible = [&] {
        RemoteSession s(replicas[1].endpoint);
        s.open(ClassicGuid, ClassicName, QString(), QStringLiteral("127.0.0.1"));
        QVector<Variant> login{loginRequest(), rtl::VarArrayEmpty(), Variant::fromString(QString())};
        EXPECT_EQ(s.call(QStringLiteral("ProgramLogin"), login).toInt32(), 0);
        return qint64(selected(s));
    }();
    ASSERT_GT(eligible, 100);

    QString failure;
    std::thread run([&] {
        Variant out = rtl::VarArrayEmpty();
        QString error;
        try {
            c->appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
            failure = QStringLiteral("the run was not cut");
        } catch (const ERemoteError &e) {
            failure = e.message();
        }
    });
    QElapsedTimer t;
    t.start();
    while (scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")) < 20 && t.elapsed() < 120'000)
        QThread::msleep(20);
    ::kill(pid_t(replicas[0].process->pid()), SIGSTOP);
    t.restart();
    run.join();
    std::cout << "[ noticed  ] the run's lost connection after " << t.elapsed() << " ms\n";
    EXPECT_TRUE(failure.contains(QStringLiteral("\"Procesar\" no se repitió; la conexión pasa al servidor de aplicaciones en %1")
                                     .arg(replicas[1].endpoint)))
        << failure.toStdString();

    // Gone for good: its database connections close, and the run's lock with them.
    replicas[0].process->kill();
    t.restart();
    while (scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")) != 0 && t.elapsed() < 60'000)
        QThread::msleep(100);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0)
        << "the survivor did not close the run";
    const qint64 doneFirst = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")), doneFirst);

    // The rerun, through the same connection, now on the survivor.
    Variant out = rtl::VarArrayEmpty();
    QString error;
    c->setMethodTimeout(QStringLiteral("Procesar"), std::chrono::minutes(10));
    c->appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
    EXPECT_EQ(c->endpoint(), replicas[1].endpoint);
    ASSERT_EQ(out.arraySize(), 4) << error.toStdString();
    const qint32 total = out.at(0).toInt32(), processed = out.at(2).toInt32(), errors = out.at(3).toInt32();
    EXPECT_EQ(total, eligible - doneFirst);
    EXPECT_EQ(processed + errors, total);
    expectEachLoanOnce(doneFirst + processed);
}

// Enough loans that a search comes in many parts.
class LargeReplicas : public Replicas
{
protected:
    LargeReplicas() { loans = 24'000; }
};

// The replica serving a search dies after its first parts: the search is
// made again on the other from the first rows, and the window's rows are
// the selection's, each once.
TEST_F(LargeReplicas, ASearchCutAfterItsFirstPartsIsRepeatedWholeOnTheOther)
{
    auto c = desktop();
    demoLogin(*c);
    SClientDataSet ds;
    ds.setRemoteServer(c.get());
    ds.setProviderName(QStringLiteral("DtsPBpPdico"));
    ds.setCommandText(qbp::contract::selectionLines());
    ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(rtl::EncodeDate(2030, 1, 1));
    ds.open();
    const int selected = ds.recordCount();
    ASSERT_GT(selected, 3 * 2048) << "too few rows for a search in many parts";
    ds.close();

    bool killed = false;
    QObject::connect(&ds, &rtl::DataSet::rowsAppended, &ds, [&] {
        if (killed)
            return;
        killed = true;
        replicas[0].process->kill();
    });
    ds.open();
    EXPECT_TRUE(killed);
    EXPECT_EQ(c->endpoint(), replicas[1].endpoint);
    EXPECT_EQ(ds.recordCount(), selected);
    QSet<QString> loans;
    const int key = ds.fieldByName(QStringLiteral("RMT_PRES"))->index();
    for (int i = 0; i < ds.storedRowCount(); ++i)
        loans.insert(ds.storedValue(i, key).toStringOrEmpty());
    EXPECT_EQ(loans.size(), selected) << "a loan came twice";
}

} // namespace
} // namespace qbptest
