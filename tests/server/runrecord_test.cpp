#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "server/db/statements.h"
#include "server/run/doubtfulcollection.h"

#include <QRegularExpression>
#include <QThread>
#include <array>
#include <thread>

using namespace qbptest;
using rtl::Variant;

namespace {

// Loans in one set statement of a grouped SQLite run.
constexpr int GroupWriterChunk = 512;

Variant runRequest(qint32 session)
{
    rtl::FieldDef def;
    def.name = QStringLiteral("FEC_PROC");
    def.type = rtl::FieldType::DateTime;
    const QString packet =
        QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{Variant::fromDate(rtl::EncodeDate(2030, 1, 1))}}));
    return rtl::VarArrayOf({Variant(qbp::server::db::sql::selectionText()), Variant::fromInt32(1), Variant::fromInt32(session),
                            Variant(packet), Variant::fromInt32(0)});
}

// "Procesar" on `c`; the error text, or the raised error's message.
QString procesar(SDCOMConnection &c, qint32 session, Variant *out = nullptr)
{
    Variant data = rtl::VarArrayEmpty();
    QString error;
    try {
        c.appServer().call(QStringLiteral("Procesar"), runRequest(session), data, error);
    } catch (const rtl::Exception &e) {
        return e.message();
    }
    if (out)
        *out = data;
    return error;
}

} // namespace

// A run slowed down so that it can be watched, stopped and contended for.
class RunRecord : public ServerTest
{
protected:
    int loans() const override { return 500; }
    void tune(qbp::server::config::ServerSettings &s) override { s.pauseMsPerLoan = 8; }

    qint32 latestRun() { return qint32(scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"))); }
    qint64 recordedBy(qint32 run) { return scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = ?"), {run}); }
    qint64 journalOf(qint32 run)
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = ? AND TXT_LINE IS NOT NULL"), {run});
    }
    // Waits until the latest run has recorded `n` loans.
    void waitForRecords(qint64 n)
    {
        for (int i = 0; i < 3000; ++i) {
            const qint32 run = latestRun();
            if (run > 0 && recordedBy(run) >= n)
                return;
            QThread::msleep(10);
        }
        FAIL() << "the run did not get to " << n << " records";
    }
    // A run of a new session on a thread of its own, whose other database
    // connections (PostgreSQL's server processes, those `which` keeps) are
    // ended once it has recorded twenty loans.
    struct LostRun
    {
        std::unique_ptr<SDCOMConnection> runner;
        qint32 session = 0;
        QString answer;
        qint64 ended = 0;
    };
    LostRun runLosingConnections(const QString &which = {})
    {
        LostRun r;
        r.runner = connection();
        r.session = login(*r.runner);
        std::thread run([&] { r.answer = procesar(*r.runner, r.session); });
        Joined joined{run};
        waitForRecords(20);
        r.ended = scalar(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity"
                                        " WHERE datname = current_database() AND pid <> pg_backend_pid()")
                         + which);
        run.join();
        return r;
    }
    // The session's error lines: `errors` of them, none of a recorded loan.
    void expectErrorLinesOfUnrecordedLoans(qint32 session, qint64 errors)
    {
        QSqlQuery e = sql(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ?"), {session});
        const QStringList lines = e.next() ? e.value(0).toString().split(QStringLiteral("\r\n")) : QStringList();
        e.finish();
        EXPECT_EQ(qint64(lines.size()), errors);
        static const QRegularExpression loan(QStringLiteral("Préstamo (\\d+) "));
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = loan.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = 1 AND RMT_PRES = ?"),
                             {m.captured(1).toInt()}),
                      0)
                << "a loan with an error line is not recorded: " << line.toStdString();
        }
    }
    QStringList errorLines(SDCOMConnection &c, qint32 session)
    {
        SClientDataSet ds;
        ds.setRemoteServer(&c);
        ds.setProviderName(QStringLiteral("DtsPGnDloge"));
        ds.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_LOGP")).setAsInteger(session);
        ds.open();
        QStringList lines;
        for (ds.first(); !ds.eof(); ds.next())
            lines << ds.fieldByName(QStringLiteral("TXT_ERRO"))->asString().split(QStringLiteral("\r\n"));
        return lines;
    }
};

// While a run goes, "Progreso", the registry provider and the error log
// provider answer what is durable at that moment, not a picture taken
// before it.
TEST_P(RunRecord, ReadersDuringARunSeeWhatIsDurable)
{
    auto runner = connection();
    const qint32 session = login(*runner);
    // Logged in before the run: a login waits for no writer on SQLite.
    auto watcher = connection();
    login(*watcher);
    std::thread run([&] { procesar(*runner, session); });
    Joined joined{run};
    waitForRecords(5);
    const qint32 runNo = latestRun();
    int checks = 0;
    for (int i = 0; i < 6; ++i) {
        const qint64 before = recordedBy(runNo), linesBefore = journalOf(runNo);
        Variant out = rtl::VarArrayEmpty();
        QString error;
        watcher->appServer().call(QStringLiteral("Progreso"),
                                  rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(session)}), out, error);
        const QStringList lines = errorLines(*watcher, session);
        const qint64 after = recordedBy(runNo), linesAfter = journalOf(runNo);
        if (scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE RMT_CORR = ? AND IND_ESTA = 'P'"), {runNo}) == 0)
            break; // ended meanwhile
        ASSERT_EQ(out.arraySize(), 4);
        EXPECT_GE(out.at(2).toInt32(), before);
        EXPECT_LE(out.at(2).toInt32(), after);
        EXPECT_GE(out.at(3).toInt32(), linesBefore);
        EXPECT_LE(out.at(3).toInt32(), linesAfter);
        const qint64 shown = lines.size() == 1 && lines.front().isEmpty() ? 0 : lines.size();
        EXPECT_GE(shown, linesBefore);
        EXPECT_LE(shown, linesAfter);
        ++checks;
        QThread::msleep(60);
    }
    // Someone else logs in while the run commits its loans.
    auto late = connection();
    EXPECT_GT(login(*late), session);
    run.join();
    EXPECT_GT(checks, 0);
    // At the end the row holds exactly the folded lines, and the journal nothing.
    EXPECT_EQ(journalOf(runNo), 0);
    EXPECT_EQ(qint64(errorLines(*watcher, session).size()),
              scalar(QStringLiteral("SELECT NRO_ERRO FROM GN_CORRI WHERE RMT_CORR = ?"), {runNo}));
}

// The form's clean-up before a run, sent while a run of the same company
// and session goes (a window that lost its server and clicks again):
// refused like a second run, before anything is deleted, and the live run
// ends with every line and exact counts.
TEST_P(RunRecord, ACleanUpUnderALiveRunIsRefusedAndTheRunKeepsEveryLine)
{
    auto runner = connection();
    const qint32 session = login(*runner);
    auto again = connection();
    login(*again);
    Variant out;
    std::thread run([&] { procesar(*runner, session, &out); });
    Joined joined{run};
    waitForRecords(5);
    const qint32 runNo = latestRun();
    for (int i = 0; i < 3000 && journalOf(runNo) < 2; ++i)
        QThread::msleep(10);
    ASSERT_GE(journalOf(runNo), 2);
    const QString refusal = QStringLiteral("Ya hay un proceso en ejecución para la empresa 1 y la sesión %1: espere a que termine"
                                           " antes de iniciar otro.")
                                .arg(session);
    for (const QString &statement :
         {qbp::server::db::sql::DeleteGnDloge, qbp::server::db::sql::DeleteGnLogpr, qbp::server::db::sql::DeleteGnRgpro}) {
        Variant data;
        QString error;
        const Variant result =
            again->appServer().call(QStringLiteral("EjecutarSQL"),
                                    rtl::VarArrayOf({Variant(statement), Variant::fromInt16(1), Variant::fromInt32(session),
                                                     Variant(DemoUser), Variant(QStringLiteral("QBPPDICO"))}),
                                    data, error);
        EXPECT_EQ(result.toInt32(), 1);
        EXPECT_EQ(error.toStdString(), refusal.toStdString());
    }
    const QString second = procesar(*again, session);
    EXPECT_TRUE(second.startsWith(QStringLiteral("Ya hay un proceso en ejecución para la empresa 1"))) << second.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE RMT_LOGP = ? AND IND_ESTA = 'P'"), {session}), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_RGPRO WHERE RMT_IPRO = ?"), {session}), 1);
    run.join();

    QSqlQuery q =
        sql(QStringLiteral("SELECT IND_ESTA, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO FROM GN_CORRI WHERE RMT_CORR = ?"), {runNo});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("E"));
    const qint64 selected = q.value(1).toLongLong(), processed = q.value(3).toLongLong(), errors = q.value(4).toLongLong();
    EXPECT_EQ(q.value(2).toLongLong(), selected);
    EXPECT_EQ(processed + errors, selected) << "every loan recorded or with its line";
    q.finish();
    EXPECT_EQ(processed, recordedBy(runNo));
    EXPECT_EQ(qint64(errorLines(*again, session).size()), errors);
    ASSERT_EQ(out.arraySize(), 4);
    EXPECT_EQ(out.at(3).toInt32(), errors);
}

// A second run for the same company and session is refused while the first
// works, also by another server on the same database; the clean stop ends
// the first after the loan in its transaction and closes it as interrupted.
TEST_P(RunRecord, OneRunPerCompanyAndSessionAndACleanStop)
{
    auto first = connection();
    const qint32 session = login(*first);
    // A second server on the same database, and a connection to each, logged
    // in before the run (a login waits for no writer on SQLite).
    qbp::server::config::ServerSettings otherSettings = env->settings;
    otherSettings.port = 0;
    qbp::server::rpc::AppServer other(otherSettings);
    other.start();
    std::vector<std::unique_ptr<SDCOMConnection>> contenders;
    for (qbp::server::rpc::AppServer *s : {this->server.get(), &other}) {
        auto c = std::make_unique<SDCOMConnection>();
        c->setComputerName(QStringLiteral("127.0.0.1"));
        c->setServerGUID(ClassicGuid);
        c->setServerName(ClassicName);
        rtl::wire::registerServer({ClassicGuid, ClassicName, s->endpoint()}, rtl::wire::serverRegistryPath());
        c->open();
        login(*c);
        contenders.push_back(std::move(c));
    }
    QString firstAnswer;
    Variant firstOut;
    std::thread run([&] { firstAnswer = procesar(*first, session, &firstOut); });
    Joined joined{run};
    waitForRecords(3);

    // What a starting server does: the run under way is left alone.
    qbp::server::run::recoverInterruptedRuns(other.database());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 1);
    for (auto &c : contenders) {
        const QString refusal = procesar(*c, session);
        EXPECT_TRUE(refusal.startsWith(QStringLiteral("Ya hay un proceso en ejecución para la empresa 1, iniciado por el"
                                                      " usuario %1 el ")
                                           .arg(DemoUser)))
            << refusal.toStdString();
    }
    const qint32 runNo = latestRun();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI")), 1) << "the refused runs left no row";

    server->requestStop();
    run.join();
    EXPECT_TRUE(firstAnswer.startsWith(QLatin1String("Proceso interrumpido: ")))
        << "a stopped run is no success: " << firstAnswer.toStdString();
    const qint64 recorded = recordedBy(runNo);
    const qint64 selected = scalar(QStringLiteral("SELECT NUM_REGI FROM GN_CORRI WHERE RMT_CORR = ?"), {runNo});
    EXPECT_LT(recorded, selected) << "stopped before the end";
    QSqlQuery q = sql(QStringLiteral("SELECT IND_ESTA, NRO_PROC, NRO_REGI, NRO_ERRO FROM GN_CORRI WHERE RMT_CORR = ?"), {runNo});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("I"));
    EXPECT_EQ(q.value(1).toLongLong(), recorded);
    ASSERT_EQ(firstOut.arraySize(), 4);
    EXPECT_EQ(firstOut.at(2).toInt32(), recorded) << "the answer is what is durable";
    EXPECT_EQ(firstOut.at(1).toInt32(), q.value(2).toInt());
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE RMT_LOGP = ? AND IND_ESTA = 'I'"), {session}), 1);
    QSqlQuery g = sql(QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO WHERE RMT_IPRO = ?"), {session});
    ASSERT_TRUE(g.next());
    EXPECT_EQ(g.value(0).toString(),
              QStringLiteral("Proceso interrumpido: %1 de %2 créditos tratados (%3 registrados, %4 con error)")
                  .arg(q.value(2).toInt())
                  .arg(selected)
                  .arg(recorded)
                  .arg(q.value(3).toInt()));

    // Once it has ended, the same company and session may run again, on either server.
    server->stop();
    const QString second = procesar(*contenders.back(), session);
    EXPECT_TRUE(second.isEmpty() || second.startsWith(QLatin1String("Proceso terminado con"))) << second.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0);
}

// The database connections of a run lost mid-way (PostgreSQL: the server
// processes ended): the call fails, every loan is done or untouched, and
// the run, left 'P', is closed as interrupted with what is durable, the
// loans sent but unanswered counted by their records.
TEST_P(RunRecord, ARunWhoseDatabaseIsLostIsClosedWithWhatIsDurable)
{
    if (GetParam() != Backend::PostgreSQL)
        GTEST_SKIP() << "the connections of a SQLite file cannot be taken away";
    const LostRun lost = runLosingConnections();
    EXPECT_GT(lost.ended, 0);
    EXPECT_FALSE(lost.answer.isEmpty());
    const qint32 runNo = latestRun();
    qbp::server::run::recoverInterruptedRuns(server->database());
    QSqlQuery q = sql(QStringLiteral("SELECT IND_ESTA, NRO_PROC, NRO_ERRO, NRO_REGI FROM GN_CORRI WHERE RMT_CORR = ?"), {runNo});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("I"));
    EXPECT_EQ(q.value(1).toLongLong(), recordedBy(runNo));
    EXPECT_EQ(q.value(1).toLongLong(), scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")));
    // Nothing both recorded and logged as failed.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE")), 0);
    expectErrorLinesOfUnrecordedLoans(lost.session, q.value(2).toLongLong());
}

// PostgreSQL: the connections that record the loans are lost mid-run while
// the run's own stays: the group each had under way is untouched and its
// loans get error lines (looked up when lost in its commit), the rest is
// done on the run's connection, and the counts and lines are exact.
TEST_P(RunRecord, LostRecordingConnectionsLeaveExactCounts)
{
    if (GetParam() != Backend::PostgreSQL)
        GTEST_SKIP() << "SQLite records on the run's own connection";
    const LostRun lost = runLosingConnections(QStringLiteral(" AND application_name = 'qbp-registro'"));
    EXPECT_GT(lost.ended, 0);
    const qint32 runNo = latestRun();
    QSqlQuery q =
        sql(QStringLiteral("SELECT IND_ESTA, NRO_PROC, NRO_ERRO, NRO_REGI, NUM_REGI FROM GN_CORRI WHERE RMT_CORR = ?"), {runNo});
    ASSERT_TRUE(q.next());
    EXPECT_NE(q.value(0).toString(), QStringLiteral("P"));
    const qint64 processed = q.value(1).toLongLong(), errors = q.value(2).toLongLong();
    EXPECT_EQ(q.value(3).toLongLong(), q.value(4).toLongLong()) << "every loan was treated: " << lost.answer.toStdString();
    q.finish();
    EXPECT_EQ(processed, recordedBy(runNo));
    EXPECT_EQ(processed, scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")));
    expectErrorLinesOfUnrecordedLoans(lost.session, errors);
}

// A database made before the run's tables existed gets them when a server
// starts on it, and a run then works there.
TEST_P(RunRecord, ADatabaseOfAnEarlierVersionIsUpgradedOnStart)
{
    server->stop();
    for (const char *ddl : {"DROP TABLE GN_CORRI", "DROP TABLE GN_JLOGE", "ALTER TABLE BP_DICOB DROP COLUMN RMT_CORR"}) {
        QSqlQuery q(server->database().connection()); // not prepared: PostgreSQL prepares no DDL
        EXPECT_TRUE(q.exec(QString::fromLatin1(ddl))) << ddl;
    }
    // A run of the earlier version that its server's death left in 'P'.
    const QString now = qbp::server::db::sqlDateText(rtl::Now());
    sql(QStringLiteral(
            "INSERT INTO GN_LOGPR VALUES (1, 99, 'PRUEBA', 'QBPPDICO', ?, ?, NULL, 10, 4, 3, 1, 'P', 'PRUEBA', ?, 'A')"),
        {now, now, now});
    sql(QStringLiteral("INSERT INTO GN_RGPRO VALUES (1, 99, 'PRUEBA', 'QBPPDICO', 0, '', 10, 'Procesando', 4, 'PRUEBA', ?, 'A')"),
        {now});
    qbp::server::config::ServerSettings settings = env->settings;
    settings.pauseMsPerLoan = 0;
    qbp::server::rpc::AppServer upgraded(settings);
    upgraded.start();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE IND_ESTA = 'P'")), 0);
    QSqlQuery g = sql(QStringLiteral("SELECT DES_RGPR FROM GN_RGPRO WHERE RMT_IPRO = 99"));
    ASSERT_TRUE(g.next());
    EXPECT_EQ(g.value(0).toString(), QStringLiteral("Proceso interrumpido"));
    g.finish(); // an open statement would keep this connection on its snapshot
    rtl::wire::registerServer({ClassicGuid, ClassicName, upgraded.endpoint()}, rtl::wire::serverRegistryPath());
    auto c = connection();
    const qint32 session = login(*c);
    Variant out;
    const QString answer = procesar(*c, session, &out);
    EXPECT_TRUE(answer.isEmpty() || answer.startsWith(QLatin1String("Proceso terminado con"))) << answer.toStdString();
    ASSERT_EQ(out.arraySize(), 4);
    EXPECT_GT(out.at(2).toInt32(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = ?"), {latestRun()}), out.at(2).toInt32());
}

// A run at full speed (loans grouped into transactions), on enough loans
// for several groups.
class GroupedRun : public RunRecord
{
protected:
    int loans() const override { return 4000; }
    void tune(qbp::server::config::ServerSettings &) override {}
};

// Loans whose records cannot be written (a record of theirs already there)
// fail alone: each keeps its row and its earlier record untouched and gets
// its line, every other loan of its group is recorded, and the counts are
// exact.
TEST_P(GroupedRun, AFailingLoanIsRolledBackAloneAndGetsItsLine)
{
    QString text =
        QStringLiteral("SELECT PR.RMT_PRES, PR.COD_EMPL, PR.COD_PRES\r\n")
        + qbp::server::db::sql::selectionLines().mid(8).join(QStringLiteral("\r\n"))
        + QStringLiteral("\r\n  AND PR.COD_EMPR = 1 AND MA.CON_DICO > 0 AND PR.CAP_PAGA < PR.VAL_PRES ORDER BY PR.RMT_PRES");
    text.replace(QStringLiteral(":P_FEC_CAPI"), QStringLiteral("'2030-01-01 00:00:00.000'"));
    std::vector<std::array<qint64, 3>> recordable;
    for (QSqlQuery q = sql(text); q.next();)
        recordable.push_back({q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong()});
    ASSERT_GT(recordable.size(), size_t(GroupWriterChunk * 2));
    // The first, one in the middle and the last of the recordable loans.
    const std::vector<std::array<qint64, 3>> planted = {recordable.front(), recordable[recordable.size() / 2], recordable.back()};
    for (const auto &[id, employee, type] : planted)
        sql(QStringLiteral(
                "INSERT INTO BP_DICOB (COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, RMT_LOGP,"
                " ACT_USUA, ACT_HORA, ACT_ESTA, RMT_CORR) VALUES (1, ?, ?, ?, 1, '2020-01-01 00:00:00.000', 7, 0, 'OTRO',"
                " '2020-01-01 00:00:00.000', 'A', NULL)"),
            {id, employee, type});

    auto runner = connection();
    const qint32 session = login(*runner);
    Variant out;
    procesar(*runner, session, &out);
    ASSERT_EQ(out.arraySize(), 4);
    const qint32 runNo = latestRun();
    const qint64 selected = out.at(0).toInt32(), processed = out.at(2).toInt32(), errors = out.at(3).toInt32();
    EXPECT_EQ(out.at(1).toInt32(), selected);
    EXPECT_EQ(processed + errors, selected);
    EXPECT_EQ(processed, recordedBy(runNo));
    EXPECT_EQ(processed, qint64(recordable.size()) - 3);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")), processed);
    const QStringList lines = errorLines(*runner, session);
    EXPECT_EQ(qint64(lines.size()), errors);
    for (const auto &[id, employee, type] : planted) {
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^<b>1003</b>  Préstamo %1 ").arg(id))).size(), 1) << id;
        EXPECT_EQ(
            scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE COD_EMPR = 1 AND RMT_PRES = ? AND EST_PRES IN ('A', 'R')"),
                   {id}),
            1);
        EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = 1 AND RMT_PRES = ? AND ACT_USUA = 'OTRO'"
                                        " AND VAL_SALD = 7 AND RMT_CORR IS NULL"),
                         {id}),
                  1);
    }
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^<b>1003</b>"))).size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, GroupedRun, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

INSTANTIATE_TEST_SUITE_P(Backends, RunRecord, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
