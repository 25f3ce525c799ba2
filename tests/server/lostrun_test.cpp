/*
 * Cuts a run from outside and checks that a server still running closes it. In the first test two
 * servers share a database and the one doing the run is killed; in the second the database itself
 * fails under a single server and is mended. Both follow the same order: wait for some records and
 * error lines, cut, join the calling thread, count what is durable, compare the closed run with
 * those counts, and run again for the rest. The figures come from the tables and not from
 * constants, since the cut falls at a different loan each time.
 */
#include "server/childsettings.h"
#include "support/smalldisk.h"

#include "platform/data/datapacket.h"
#include "server/db/statements.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qbptest;
using rtl::Variant;

namespace {

// How the surviving server comes to the run that the killed one left 'P'.
enum class Notice { Periodic, Progreso, CleanUp };

std::string noticeName(const ::testing::TestParamInfo<std::tuple<Backend, Notice>> &info)
{
    // Indexed by the enumerator's value, so the order must stay that of Notice. The third notice
    // on PostgreSQL gives "PostgreSQL_CleanUp"; the names hold only letters, digits and
    // underscores, as GoogleTest asks.
    static const char *const notices[] = {"Periodic", "Progreso", "CleanUp"};
    return (std::get<0>(info.param) == Backend::SQLite ? std::string("SQLite_") : std::string("PostgreSQL_"))
           + notices[int(std::get<1>(info.param))];
}

Variant runRequest(qint32 session)
{
    // The date travels as a data packet of one row with the single field FEC_PROC, here 31 January
    // 2026.
    rtl::FieldDef def;
    def.name = QStringLiteral("FEC_PROC");
    def.type = rtl::FieldType::DateTime;
    const QString packet =
        QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{Variant::fromDate(rtl::EncodeDate(2026, 1, 31))}}));
    return rtl::VarArrayOf({Variant(qbp::server::db::sql::selectionText()), Variant::fromInt32(1), Variant::fromInt32(session),
                            Variant(packet), Variant::fromInt32(0)});
}

// A classic connection to the child listening on `port`, logged in; its session.
qint32 connectTo(SDCOMConnection &c, int port)
{
    // The client finds its server through this registry entry, so it must be written before the
    // login. Connecting to a second child writes the entry again with that child's port.
    rtl::wire::registerServer({ClassicGuid, ClassicName, QStringLiteral("127.0.0.1:%1").arg(port)},
                              rtl::wire::serverRegistryPath());
    QString error;
    const Variant out = loginToChild(c, error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // A refused login can leave an empty answer; 0 is returned then instead of indexing into it.
    return out.arraySize() > 0 ? out.at(0).toInt32() : 0;
}

// The form's clean-up of a session's previous run, one statement; the
// server's error text (empty on success).
QString cleanUp(SDCOMConnection &c, const QString &statement, qint32 session)
{
    Variant out;
    QString error;
    const Variant r = c.appServer().call(QStringLiteral("EjecutarSQL"),
                                         rtl::VarArrayOf({Variant(statement), Variant::fromInt16(1), Variant::fromInt32(session),
                                                          Variant(DemoUser), Variant(QStringLiteral("QBPPDICO"))}),
                                         out, error);
    // A result of 1 marks a failed statement; with other results the text is dropped and the
    // caller sees success.
    return r.toInt32() == 1 ? error : QString();
}

} // namespace

// Two servers on one database; the one running a run is killed, the other
// goes on serving. The run is closed as interrupted with exactly what is
// durable of it (records and error lines), without a restart, whichever way
// the survivor comes to it; nothing of it is deleted before it is closed;
// and a rerun through the survivor finishes the rest.
class LostRun : public ::testing::TestWithParam<std::tuple<Backend, Notice>>
{};

// The killed run's session number is used again on the survivor, which has to find the run through
// the shared database, as it never served that session itself.
TEST_P(LostRun, IsClosedByTheSurvivorWithExactCountsAndEveryLine)
{
    const auto [backend, notice] = GetParam();
    if (backend == Backend::PostgreSQL)
        QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(backend, 400);
    const QString runnerIni = env.path(QStringLiteral("corredor.ini")),
                  survivorIni = env.path(QStringLiteral("sobreviviente.ini"));
    const QString check = QStringLiteral("Servidor/RevisionProcesosMs");
    // The runner is slowed so that it can be caught part way, and its own check is put off for an
    // hour (3,600,000 ms) so that it plays no part.
    writeChildSettings(env, runnerIni, 15, {{check, 3'600'000}});
    // Only the periodic case gets a short interval. In the other two the check is an hour away, so
    // it can only be the call under test that closes the run.
    writeChildSettings(env, survivorIni, 0, {{check, notice == Notice::Periodic ? 200 : 3'600'000}});
    auto runner = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), runnerIni});
    ASSERT_TRUE(runner->waitListening()) << runner->output().toStdString();
    auto survivor = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), survivorIni});
    ASSERT_TRUE(survivor->waitListening()) << survivor->output().toStdString();

    qbp::server::db::Database db(env.settings.database);
    auto scalar = [&](const QString &text) {
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    };

    SDCOMConnection toRunner;
    const qint32 session = connectTo(toRunner, runner->port());
    std::thread run([&] {
        Variant out = rtl::VarArrayEmpty();
        QString error;
        try {
            // The kill breaks this call, so the exception is expected and swallowed; letting it
            // leave the thread would end the test program. The outcome is read from the tables
            // instead.
            toRunner.appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
        } catch (const rtl::Exception &) {
        }
    });
    // Rows with a text are the error lines; a journal row without one is a treated loan that had
    // no error.
    const QString lines = QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE WHERE RMT_CORR > 0 AND TXT_LINE IS NOT NULL");
    // Waits a minute or somewhat more (6000 turns of 10 ms) for at least 3 error lines and 5
    // records, so that both kinds are there to be counted.
    for (int i = 0; i < 6000 && (scalar(lines) < 3 || scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")) < 5); ++i)
        QThread::msleep(10);
    runner->kill();
    run.join();
    const qint64 runNo = scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    const qint64 recorded = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = %1").arg(runNo));
    const qint64 failed =
        scalar(QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = %1 AND TXT_LINE IS NOT NULL").arg(runNo));
    // Counts all journal rows, with or without a text, since each stands for a treated loan;
    // failed above counts only those with a text.
    const qint64 journaled = scalar(QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = %1").arg(runNo));
    const qint64 selected = scalar(QStringLiteral("SELECT NUM_REGI FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo));
    ASSERT_GE(failed, 3);
    ASSERT_LT(recorded + journaled, selected) << "killed too late to test anything";
    // The figures must be taken while the run is still 'P': closing it empties the journal, and
    // the counts would no longer describe the cut run.
    ASSERT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 1);

    SDCOMConnection toSurvivor;
    connectTo(toSurvivor, survivor->port());
    const QString state = QStringLiteral("SELECT IND_ESTA FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo);
    // A query that fails counts as not closed, so the polling simply tries again.
    auto closed = [&] {
        QSqlQuery q(db.connection());
        return q.exec(state) && q.next() && q.value(0).toString().trimmed() == QLatin1String("I");
    };
    // With 12 records and 5 journal rows, 3 of them with a text, the registry must say 17 treated,
    // 12 recorded and 3 in error.
    const QString interrupted = QStringLiteral("Proceso interrumpido: %1 de %2 créditos tratados (%3 registrados, %4 con error)")
                                    .arg(recorded + journaled)
                                    .arg(selected)
                                    .arg(recorded)
                                    .arg(failed);
    auto registry = [&] {
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = %1").arg(session)));
        return q.next() ? q.value(0).toString() : QString();
    };
    // One line per failed loan, joined by line breaks. An empty text is taken apart, because
    // splitting it would still give one piece.
    auto foldedLines = [&] {
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = %1").arg(session)));
        const QString text = q.next() ? q.value(0).toString() : QString();
        return text.isEmpty() ? qint64(0) : qint64(text.split(QStringLiteral("\r\n")).size());
    };
    switch (notice) {
    case Notice::Periodic:
        // About 10 seconds at least, room for some 50 checks at 200 ms each. If the run is still
        // open then, the comparisons after the loop fail.
        for (int i = 0; i < 1000 && !closed(); ++i)
            QThread::msleep(10);
        EXPECT_EQ(registry().toStdString(), interrupted.toStdString());
        EXPECT_EQ(foldedLines(), failed);
        break;
    case Notice::Progreso: {
        // "Actualizar": the counts and the registry of the closed run.
        Variant out = rtl::VarArrayEmpty();
        QString error;
        toSurvivor.appServer().call(QStringLiteral("Progreso"),
                                    rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(session)}), out, error);
        // An answer of another size means that the call failed, and the elements read below would
        // not be there.
        ASSERT_EQ(out.arraySize(), 4) << error.toStdString();
        EXPECT_EQ(out.at(1).toInt32(), recorded + journaled);
        EXPECT_EQ(out.at(2).toInt32(), recorded);
        EXPECT_EQ(out.at(3).toInt32(), failed);
        EXPECT_EQ(registry().toStdString(), interrupted.toStdString());
        EXPECT_EQ(foldedLines(), failed);
        break;
    }
    // The registry and the folded lines are not compared here, because these very statements
    // delete them. The counters in GN_CORRI, checked after the switch, show that the run was
    // closed from complete data.
    case Notice::CleanUp:
        // The form's clean-up before its next run: the run is closed first.
        for (const QString &statement :
             {qbp::server::db::sql::DeleteGnDloge, qbp::server::db::sql::DeleteGnLogpr, qbp::server::db::sql::DeleteGnRgpro})
            EXPECT_EQ(cleanUp(toSurvivor, statement, session), QString());
        break;
    }
    EXPECT_TRUE(closed());
    // GN_CORRI is keyed by run number and is untouched by the clean-up, so these three checks hold
    // for every notice.
    EXPECT_EQ(scalar(QStringLiteral("SELECT NRO_PROC FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)), recorded);
    EXPECT_EQ(scalar(QStringLiteral("SELECT NRO_ERRO FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)), failed);
    EXPECT_EQ(scalar(QStringLiteral("SELECT NRO_REGI FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)), recorded + journaled);

    // A rerun through the survivor finishes the rest: every loan it selects
    // is recorded or has its line.
    Variant out = rtl::VarArrayEmpty();
    QString error;
    // Sent under the killed run's session number, as a user would who starts again from the same
    // form.
    toSurvivor.appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
    ASSERT_EQ(out.arraySize(), 4) << error.toStdString();
    // Element 0 is the number selected and element 1 the number treated; equality means the rerun
    // went through to its end.
    EXPECT_EQ(out.at(1).toInt32(), out.at(0).toInt32());
    EXPECT_EQ(out.at(2).toInt32() + out.at(3).toInt32(), out.at(0).toInt32());
    // The rerun may only add to the table: 12 records from the killed run and 300 from the rerun
    // make 312.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), recorded + out.at(2).toInt32());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0);
}

// Two backends with three notices give six instances.
INSTANTIATE_TEST_SUITE_P(Faults, LostRun,
                         ::testing::Combine(::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                                            ::testing::Values(Notice::Periodic, Notice::Progreso, Notice::CleanUp)),
                         noticeName);

namespace {

// A free TCP port on the loopback (for a cluster of the test's own).
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at 0, which asks the kernel to choose a free one; getsockname then
    // writes the choice back into the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok =
        ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) == 0;
    ::close(s);
    // The port is stored in network byte order, hence ntohs. A failure gives 0, which the caller
    // takes as no cluster to be had.
    return ok ? ntohs(a.sin_port) : 0;
}

// scripts/pg-test.sh with `arguments`; true when it succeeded.
bool pgTest(const QStringList &arguments)
{
    QProcess p;
    // The script's messages go straight to the test's own output, where they can be read when a
    // cluster does not start.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("bash"),
            QStringList{qEnvironmentVariable("QBP_SOURCE_DIR") + QStringLiteral("/scripts/pg-test.sh")} + arguments);
    // The exit code means something only after a normal exit, so a script that was ended by a
    // signal, or that is still going after two minutes, counts as failed.
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The database the run writes to, failing and mended again: a small disk of
// its own filled up and emptied (SQLite), or a PostgreSQL cluster of its own
// crashed and started again.
class FailingDatabase
{
public:
    // Rewrites the database settings inside env, so it must be built before the child's ini file
    // is written and before the test opens its own connection.
    FailingDatabase(Backend backend, ServerEnv &env) : m_backend(backend)
    {
        if (backend == Backend::SQLite) {
            m_disk = std::make_unique<SmallDisk>(env.path(QStringLiteral("disco")));
            env.settings.database.file = m_disk->folder() + QStringLiteral("/qbpdico.db");
            m_ready = m_disk->ready();
            return;
        }
        // Under a folder that the cluster's owner may enter.
        m_cluster = env.path(QStringLiteral("pg/cluster"));
        QDir().mkpath(env.path(QStringLiteral("pg")));
        // Adds the right to pass through the folder for group and others and keeps the permissions
        // it had; the cluster may run under another user.
        QFile::setPermissions(env.path(QString()), QFile::permissions(env.path(QString())) | QFile::ExeOther | QFile::ExeGroup);
        m_port = freePort();
        // Without a port the script is not started at all, and ready() then makes the test skip
        // instead of fail.
        m_ready = m_port > 0 && pgTest({QStringLiteral("start"), m_cluster, QString::number(m_port)});
        env.settings.database.kind = qbp::server::config::DatabaseSettings::Kind::PostgreSQL;
        env.settings.database.host = QStringLiteral("127.0.0.1");
        env.settings.database.port = m_port;
        env.settings.database.user = QStringLiteral("qbp");
        env.settings.database.name = QStringLiteral("qbp_test");
    }
    ~FailingDatabase()
    {
        // Only a cluster that did start is stopped; the small disk is released by its own pointer.
        if (m_backend == Backend::PostgreSQL && m_ready)
            pgTest({QStringLiteral("stop"), m_cluster});
    }
    bool ready() const { return m_ready; }

    // The disk full to its last byte, or the cluster gone at once.
    void fail()
    {
        // An ASSERT leaves only this method. The failure is recorded, but the test body carries on
        // after the call.
        if (m_backend == Backend::PostgreSQL)
            ASSERT_TRUE(pgTest({QStringLiteral("crash"), m_cluster}));
        else
            ASSERT_TRUE(m_disk->fill());
    }
    void mend()
    {
        // The cluster comes back on the same port, because the running server and the test keep
        // the address they were given at the start.
        if (m_backend == Backend::PostgreSQL)
            ASSERT_TRUE(pgTest({QStringLiteral("resume"), m_cluster, QString::number(m_port)}));
        else
            ASSERT_TRUE(m_disk->empty());
    }

private:
    Backend m_backend;
    // Set for SQLite only; with PostgreSQL it stays null, and the cluster's folder and port below
    // are used instead.
    std::unique_ptr<SmallDisk> m_disk;
    QString m_cluster;
    int m_port = 0;
    bool m_ready = false;
};

} // namespace

// The database fails under a run (its disk full, its PostgreSQL crashed):
// the call answers that the run was cut, as a stop does, not only with a
// database error; the run is closed as interrupted with exactly what is
// durable once the database is back, without a restart; a rerun finishes
// the rest, no loan lost or recorded twice.
class DatabaseFailure : public ::testing::TestWithParam<Backend>
{};

// The server itself is neither killed nor restarted here, so the answer to the cut call, the
// closing of the run and the rerun all have to come from the same process.
TEST_P(DatabaseFailure, CutsTheRunWhichIsClosedWithExactCountsAndARerunFinishes)
{
    const Backend backend = GetParam();
    if (backend == Backend::PostgreSQL)
        QBP_SKIP_WITHOUT_POSTGRES();
    // Built for SQLite in both cases: for PostgreSQL the next line points the settings at a
    // cluster of its own, so the crash does not hit the one that other tests use.
    ServerEnv env(Backend::SQLite, 400);
    // Declared after env and so destroyed before it, which stops the cluster while its folder's
    // owner is still alive.
    FailingDatabase database(backend, env);
    if (!database.ready())
        GTEST_SKIP() << (backend == Backend::SQLite ? "no small disk can be mounted here" : "no cluster of its own");
    const QString ini = env.path(QStringLiteral("servidor.ini"));
    // The pause of 15 leaves time to strike in mid-run, and the check every 200 ms is what can
    // close the run soon after the database is back.
    writeChildSettings(env, ini, 15, {{QStringLiteral("Servidor/RevisionProcesosMs"), 200}});
    auto server = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), ini});
    ASSERT_TRUE(server->waitListening()) << server->output().toStdString();

    // Held by pointer so that scalar can replace it with a fresh one when the old connection no
    // longer works.
    std::unique_ptr<qbp::server::db::Database> db = std::make_unique<qbp::server::db::Database>(env.settings.database);
    auto scalar = [&](const QString &text) {
        for (int attempt = 0; attempt < 2; ++attempt) { // a pooled connection fails once after a crash
            QSqlQuery q(db->connection());
            if (q.exec(text))
                return q.next() ? q.value(0).toLongLong() : -1;
            db = std::make_unique<qbp::server::db::Database>(env.settings.database);
        }
        ADD_FAILURE() << text.toStdString();
        // Reached only when both tries failed; the -1 cannot be mistaken for a real count.
        return qint64(-1);
    };

    SDCOMConnection c;
    const qint32 session = connectTo(c, server->port());
    // These three are written by the thread and may be read only after the join. The result stays
    // at -1 if the call throws.
    qint32 result = -1;
    Variant out = rtl::VarArrayEmpty();
    QString error;
    std::thread run([&] {
        try {
            result = c.appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error).toInt32();
        } catch (const rtl::Exception &e) {
            error = e.message();
        }
    });
    const QString lines = QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE WHERE RMT_CORR > 0 AND TXT_LINE IS NOT NULL");
    for (int i = 0; i < 6000 && (scalar(lines) < 3 || scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")) < 5); ++i)
        QThread::msleep(10);
    // Read before the failure, since the database cannot answer between the crash and the mending.
    const qint64 runNo = scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    database.fail();
    // The server is still alive, so the call has to come back by itself; nothing here breaks its
    // connection.
    run.join();

    // The answer must carry both facts: the result code and the text say that the run was cut,
    // while the text still opens with the database error and its reference.
    EXPECT_EQ(result, qbp::contract::ProcesarInterrumpido) << error.toStdString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error de base de datos en el servidor de aplicaciones (referencia ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Proceso interrumpido"))) << error.toStdString();
    database.mend();

    // Closed once the database takes it, from what is durable.
    const QString state = QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE RMT_CORR = %1 AND IND_ESTA = 'I'").arg(runNo);
    // About 30 seconds at least, since the server must first get through to the mended database
    // and then reach its next check.
    for (int i = 0; i < 3000 && scalar(state) != 1; ++i)
        QThread::msleep(10);
    ASSERT_EQ(scalar(state), 1) << server->output().toStdString();
    const qint64 recorded = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = %1").arg(runNo));
    // The lines are counted from GN_CORLE, which is keyed by run number. The journal cannot serve
    // any more, as the run is already closed.
    const qint64 kept = [&] {
        QSqlQuery q(db->connection());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT TXT_ERRO FROM GN_CORLE WHERE RMT_CORR = %1").arg(runNo)));
        return q.next() ? qint64(q.value(0).toString().split(QStringLiteral("\r\n")).size()) : qint64(0);
    }();
    const qint64 selected = scalar(QStringLiteral("SELECT NUM_REGI FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo));
    // The 5 and 3 are the thresholds of the waiting loop: what the test could see before the
    // failure must still be there after it.
    EXPECT_GE(recorded, 5);
    EXPECT_GE(kept, 3);
    EXPECT_LT(recorded + kept, selected) << "the failure came too late to test anything";
    EXPECT_EQ(scalar(QStringLiteral("SELECT NRO_PROC FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)), recorded);
    EXPECT_EQ(scalar(QStringLiteral("SELECT NRO_ERRO FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)), kept);
    EXPECT_EQ(scalar(QStringLiteral("SELECT NRO_REGI FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)), recorded + kept);
    // "Actualizar" shows the closed run, not one still going.
    Variant progress = rtl::VarArrayEmpty();
    for (int attempt = 0; attempt < 3 && progress.arraySize() != 4;
         ++attempt) { // each pooled connection fails once after a crash
        // Cleared for each try, so that a message left by an earlier one is not shown as the
        // reason for the last.
        error.clear();
        c.appServer().call(QStringLiteral("Progreso"), rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(session)}),
                           progress, error);
    }
    ASSERT_EQ(progress.arraySize(), 4) << error.toStdString();
    EXPECT_EQ(progress.at(1).toInt32(), recorded + kept);
    EXPECT_EQ(progress.at(2).toInt32(), recorded);
    EXPECT_EQ(progress.at(3).toInt32(), kept);
    {
        QSqlQuery q(db->connection());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = %1").arg(session)));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(),
                  QStringLiteral("Proceso interrumpido: %1 de %2 créditos tratados (%3 registrados, %4 con error)")
                      .arg(recorded + kept)
                      .arg(selected)
                      .arg(recorded)
                      .arg(kept));
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")),
              scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")))
        << "every loan marked has its record";

    // A rerun finishes the rest.
    out = rtl::VarArrayEmpty();
    // Only an answer of four elements ends the tries, so a run that did complete is not started a
    // second time.
    for (int attempt = 0; attempt < 3 && out.arraySize() != 4; ++attempt) { // each pooled connection fails once after a crash
        error.clear();
        c.appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
    }
    ASSERT_EQ(out.arraySize(), 4) << error.toStdString();
    EXPECT_EQ(out.at(1).toInt32(), out.at(0).toInt32());
    EXPECT_EQ(out.at(2).toInt32() + out.at(3).toInt32(), out.at(0).toInt32());
    // The sum also shows that a try which failed recorded nothing: its records would be in the
    // table but not in the last answer's count.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), recorded + out.at(2).toInt32());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0);
    // Stopped while its database is still up, before the destructors take the disk or the cluster
    // away.
    server->stop();
}

INSTANTIATE_TEST_SUITE_P(Faults, DatabaseFailure, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
