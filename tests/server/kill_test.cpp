/*
 * Kills a real server process in the middle of a run and judges the outcome from the database
 * tables. Each test starts a child server from an ini file, makes the call from a second thread,
 * kills the child once the tables show progress, and joins the thread before it measures anything.
 * A restarted child must then close the cut run, and a last run must finish the loans that are
 * left. The first test slows the run down and repeats the kill on either backend; the second goes
 * at full speed on PostgreSQL with two connections. The random moments come from a seed shown with
 * a failure.
 */
#include "server/childsettings.h"

#include "platform/data/datapacket.h"
#include "server/db/statements.h"
#include "support/serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <thread>

using namespace qbptest;
using rtl::Variant;

// Carries only the backend as its parameter; the environment, the child and the connections are
// locals of the test body.
class KilledRun : public ::testing::TestWithParam<Backend>
{};

// Three kills and one finishing run must leave four rows in GN_CORRI, in the order I, I, I, E. The
// per-loan check follows each of them, while the per-run check waits until the end, when all four
// are closed.
TEST_P(KilledRun, LeavesEveryLoanDoneOrUntouchedAndASecondRunFinishes)
{
    if (GetParam() == Backend::PostgreSQL)
        QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(GetParam(), 400);
    const QString settingsPath = env.path(QStringLiteral("servidor.ini"));
    auto writeSettings = [&](int pauseMs) { writeChildSettings(env, settingsPath, pauseMs); };

    // The pause of 15 stretches the run so that the polling below can catch it part way; the
    // finishing run is written with 0.
    writeSettings(15);
    auto child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening()) << child->output().toStdString();

    // The test reads the tables through a connection of its own, so it can watch the run from
    // outside and still look after the child is dead.
    qbp::server::db::Database db(env.settings.database);
    // A statement that fails is noted as a test failure but does not stop the test: the caller
    // gets a query without rows.
    auto query = [&](const QString &text) {
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q;
    };
    const rtl::TDateTime date = rtl::EncodeDate(2026, 1, 31);
    // The loans a run can record: selected, of a type with a concept, sound figures.
    const QString recordable = QStringLiteral(
        "SELECT PR.COD_EMPR, PR.RMT_PRES FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES"
        " WHERE PR.COD_EMPR = 1 AND PR.EST_PRES IN ('A','R') AND MA.CON_DICO IS NOT NULL AND PR.CAP_PAGA < PR.VAL_PRES ORDER BY 1, 2");
    QVector<QPair<int, int>> loans;
    for (QSqlQuery q = query(recordable); q.next();)
        loans.push_back({q.value(0).toInt(), q.value(1).toInt()});
    // With few loans a run could end before its kill, and the rounds would show nothing.
    ASSERT_GT(loans.size(), 60);

    // Runs on a worker thread for the kills and on the test's own thread at the end. The exception
    // has to be caught here, because one that leaves a std::thread ends the whole test program.
    // The message goes out through failure, which may be read only after the join.
    auto run = [&](std::string &failure) {
        SDCOMConnection c;
        try {
            QString error;
            Variant out = loginToChild(c, error);
            // Each call logs in anew, and the session number it gets is the key under which the
            // run's log, registry and error lines are later found.
            const qint32 session = out.at(0).toInt32();
            Variant request =
                rtl::VarArrayOf({Variant(qbp::server::db::sql::selectionText()), Variant::fromInt32(1),
                                 Variant::fromInt32(session), Variant(processDatePacket(date)), Variant::fromInt32(0)});
            Variant runOut = rtl::VarArrayEmpty();
            c.appServer().call(QStringLiteral("Procesar"), request, runOut, error);
        } catch (const rtl::Exception &e) {
            failure = e.message().toStdString();
        }
    };

    // Every loan is either done (marked and recorded once) or untouched.
    auto check = [&](qint64 &doneCount) {
        // The count goes out by reference because ASSERT needs a function returning void. It is
        // reset first, since a failing ASSERT leaves only this lambda and the caller goes on to
        // use the value.
        doneCount = 0;
        for (const auto &[company, id] : loans) {
            // State and record count are read by one statement, so both describe the same moment.
            QSqlQuery q = query(
                QStringLiteral("SELECT PR.EST_PRES, (SELECT COUNT(*) FROM BP_DICOB D WHERE D.COD_EMPR = PR.COD_EMPR"
                               " AND D.RMT_PRES = PR.RMT_PRES) FROM BP_EMPRE PR WHERE PR.COD_EMPR = %1 AND PR.RMT_PRES = %2")
                    .arg(company)
                    .arg(id));
            ASSERT_TRUE(q.next());
            const QString state = q.value(0).toString().trimmed();
            const int records = q.value(1).toInt();
            if (state == QLatin1String("D")) {
                // No record here would mean a mark that became durable without its record; two
                // would mean that a later run treated the loan again.
                EXPECT_EQ(records, 1) << id;
                ++doneCount;
            } else {
                EXPECT_TRUE(state == QLatin1String("A") || state == QLatin1String("R")) << id;
                EXPECT_EQ(records, 0) << id;
            }
        }
    };
    // The result is -1 when there is no row. A count is never negative, so a missing row cannot
    // pass for a count of zero.
    auto scalarOf = [&](const QString &text) {
        QSqlQuery q = query(text);
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    // A closed run's record: its counts are what is durable, its registry
    // says how far it got, its error lines are one per failed loan in
    // selection order, and nothing of it is left in the journal or in 'P'.
    auto checkRun = [&](qint32 run, const QString &state) {
        QSqlQuery r = query(QStringLiteral("SELECT RMT_LOGP, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA FROM GN_CORRI"
                                           " WHERE RMT_CORR = %1")
                                .arg(run));
        // Without this row there is no session to look the other tables up with, so the check
        // stops here.
        ASSERT_TRUE(r.next()) << run;
        const qint32 session = r.value(0).toInt();
        const qint64 total = r.value(1).toLongLong(), treated = r.value(2).toLongLong(), processed = r.value(3).toLongLong(),
                     errors = r.value(4).toLongLong();
        EXPECT_EQ(r.value(5).toString().trimmed(), state) << run;
        // The stored counter is compared with the rows that really carry this run's number, so a
        // counter ahead of or behind the records shows up.
        EXPECT_EQ(processed, scalarOf(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR = %1").arg(run))) << run;
        EXPECT_EQ(scalarOf(QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = %1").arg(run)), 0) << run;
        // At most, not equal: a treated loan may end with neither a record nor an error. With 30
        // treated, 22 recorded and 5 in error, 3 were passed over.
        EXPECT_LE(processed + errors, treated);
        // The log, the registry and the error text are keyed by company and session, not by run
        // number, hence the detour through RMT_LOGP above.
        QSqlQuery l = query(
            QStringLiteral("SELECT NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = %1")
                .arg(session));
        ASSERT_TRUE(l.next()) << run;
        EXPECT_EQ(l.value(0).toLongLong(), treated);
        EXPECT_EQ(l.value(1).toLongLong(), processed);
        EXPECT_EQ(l.value(2).toLongLong(), errors);
        EXPECT_EQ(l.value(3).toString().trimmed(), state);
        QSqlQuery g =
            query(QStringLiteral("SELECT NRO_REGI, DES_RGPR FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = %1").arg(session));
        ASSERT_TRUE(g.next()) << run;
        EXPECT_EQ(g.value(0).toLongLong(), treated);
        // The wording is compared for an interrupted run only. Treated 30 of 120 with 22 recorded
        // and 5 errors must read "Proceso interrumpido: 30 de 120 créditos tratados (22
        // registrados, 5 con error)".
        if (state == QLatin1String("I")) {
            EXPECT_EQ(g.value(1).toString(),
                      QStringLiteral("Proceso interrumpido: %1 de %2 créditos tratados (%3 registrados, %4 con error)")
                          .arg(treated)
                          .arg(total)
                          .arg(processed)
                          .arg(errors));
        }
        QSqlQuery e = query(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = %1").arg(session));
        const QString text = e.next() ? e.value(0).toString() : QString();
        // Splitting an empty string gives one empty piece, which would count as one error line for
        // a run that had none.
        const QStringList lines = text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.size(), errors) << run;
        // Accepts lines that open with 1001, 1002 or 1003 in bold and captures the loan number
        // after "Préstamo".
        static const QRegularExpression loanNo(QStringLiteral("^<b>100[123]</b>  Préstamo (\\d+) "));
        int previous = 0;
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = loanNo.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            // Strictly greater, so a loan listed twice fails as well as one out of order: 17
            // followed by 17 is refused.
            EXPECT_GT(m.captured(1).toInt(), previous) << "selection order: " << line.toStdString();
            previous = m.captured(1).toInt();
        }
    };

    // Killed at a random point, several times; each restart closes the
    // killed run as interrupted, and the next run goes on from there.
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // A second generator is built from the reported seed, so the same waits and delays can be
    // drawn again; the timing of the processes themselves still varies.
    QRandomGenerator random(seed);
    qint64 afterKill = 0;
    for (int round = 0; round < 3; ++round) {
        // The first round uses the child started at the top; the later ones need a new process,
        // since the round before killed theirs.
        if (round > 0) {
            child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
            ASSERT_TRUE(child->waitListening()) << child->output().toStdString();
        }
        const qint64 before = scalarOf(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB"));
        // The draw is 0 to 24, so the kill waits for 2 to 26 new records: with 10 in the table,
        // wanted lies between 12 and 36.
        const qint64 wanted = before + 2 + random.bounded(25);
        std::string failure;
        std::thread first(run, std::ref(failure));
        QElapsedTimer t;
        t.start();
        // After 60 seconds the loop gives up and the kill goes ahead; the checks below then tell
        // whether the run had got anywhere.
        while (t.elapsed() < 60'000 && scalarOf(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")) < wanted)
            QThread::msleep(5);
        // Adds 0 to 14 ms, less than the pause of 15, so that the kill does not keep falling right
        // after a record was seen.
        QThread::msleep(random.bounded(15)); // anywhere within a loan
        child->kill();
        // The kill breaks the connection, which ends the call with an exception. Only after the
        // join is it proper to read failure, which the worker thread writes.
        first.join();
        EXPECT_FALSE(failure.empty()) << "the call should fail when its server dies";
        check(afterKill);
        EXPECT_LT(afterKill, loans.size()) << "the server was killed too late to test anything";
        // Checked in every round, because the next child replaces this one together with its
        // output.
        EXPECT_FALSE(child->output().contains(DemoPassword));
    }
    // Three rounds that each wait for at least two new records make six, if what was seen before a
    // kill is still there afterwards.
    EXPECT_GE(afterKill, 6);

    // A second run, on a restarted server, finishes the rest.
    writeSettings(0);
    child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening()) << child->output().toStdString();
    std::string secondFailure;
    run(secondFailure);
    EXPECT_TRUE(secondFailure.empty()) << secondFailure;
    qint64 afterSecond = 0;
    check(afterSecond);
    // The loans done add up over all the runs, so equality means that none of the recordable ones
    // was left behind by a kill.
    EXPECT_EQ(afterSecond, loans.size());

    // No run is left 'P'; the three killed ones are interrupted, the last ended with errors.
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0);
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE IND_ESTA = 'P'")), 0);
    std::vector<std::pair<qint32, QString>> runs;
    // Ordered by run number, so that the position in the list tells which run it is.
    for (QSqlQuery q = query(QStringLiteral("SELECT RMT_CORR, IND_ESTA FROM GN_CORRI ORDER BY RMT_CORR")); q.next();)
        runs.emplace_back(q.value(0).toInt(), q.value(1).toString().trimmed());
    ASSERT_EQ(runs.size(), 4u);
    for (size_t i = 0; i < runs.size(); ++i) {
        // Indexes 0 to 2 are the killed runs and must be 'I'; index 3, the last, must be 'E'.
        EXPECT_EQ(runs[i].second, i + 1 < runs.size() ? QStringLiteral("I") : QStringLiteral("E"));
        checkRun(runs[i].first, runs[i].second);
    }
    // Every loan recorded once, by one of the runs.
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE RMT_CORR IS NULL")), 0);

    // Nothing the server printed holds the password.
    EXPECT_FALSE(child->output().contains(DemoPassword));
}

INSTANTIATE_TEST_SUITE_P(Backends, KilledRun, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

// A run at full speed, its loans in groups on several connections, killed
// at a random moment while one connection waits for a loan the test holds
// (so that the others have gone past it): what the run's registry counted
// is durable, each loan of it recorded or with its journal row, and the
// restarted server closes the run with exactly what is durable; a rerun
// treats the rest.
TEST(KilledGroupedRun, TheRegistryCountsOnlyWhatIsDurable)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    // Far more loans than in the test above, because this run has no pause and must still be going
    // when the kill comes.
    ServerEnv env(Backend::PostgreSQL, 20000);
    const QString settingsPath = env.path(QStringLiteral("servidor.ini"));
    // Two connections: the group that waits starts a few chunks before the
    // end, so the registry has counted the loans before it.
    writeChildSettings(env, settingsPath, 0, {{QStringLiteral("Servidor/ConexionesPorProceso"), 2}});
    auto child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening()) << child->output().toStdString();

    qbp::server::db::Database db(env.settings.database);
    // The same contract as in the test above: -1 stands for no row.
    auto scalarOf = [&](const QString &text) {
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    };
    const rtl::TDateTime date = rtl::EncodeDate(2026, 1, 31);
    // The run's selection in its order, before a run changes it, and the
    // loans of it that a run records (a concept, sound figures).
    std::vector<qint32> selected, recordable;
    {
        QSqlQuery q(db.connection());
        // The text sent in the request is completed with the company and the order, so that
        // position n in selected is the run's nth loan. The comparison with the journal rests on
        // this.
        ASSERT_TRUE(q.prepare(qbp::server::db::sql::selectionText()
                              + QStringLiteral("  AND PR.COD_EMPR = 1\r\nORDER BY PR.COD_EMPR, PR.RMT_PRES")));
        q.bindValue(QStringLiteral(":P_FEC_CAPI"), qbp::server::db::sqlDateText(date));
        ASSERT_TRUE(q.exec());
        while (q.next()) {
            selected.push_back(q.value(0).toInt());
            // Columns are read by position, so a change in the selection's column list has to be
            // followed here. A loan of 1000 with 1000 paid is not recordable; with 999 paid it is.
            const double value = q.value(14).toDouble(), paid = q.value(18).toDouble();
            if (q.value(30).toInt() > 0 && value > 0 && paid >= 0 && paid < value)
                recordable.push_back(q.value(0).toInt());
        }
    }
    ASSERT_GT(selected.size(), 5000u);

    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);
    // The loan held, among the last ones.
    const qint32 held = recordable[recordable.size() - 1 - random.bounded(200)];
    // QSqlDatabase is a handle, so this names the connection that db gave out and does not open
    // another. The row lock taken on it lasts until the rollback after the kill.
    QSqlDatabase holder = db.connection();
    ASSERT_TRUE(holder.transaction());
    ASSERT_TRUE(QSqlQuery(holder).exec(
        QStringLiteral("SELECT 1 FROM BP_EMPRE WHERE COD_EMPR = 1 AND RMT_PRES = %1 FOR UPDATE").arg(held)));

    auto run = [&](std::string &failure) {
        SDCOMConnection c;
        try {
            QString error;
            Variant out = loginToChild(c, error);
            Variant request = rtl::VarArrayOf({Variant(qbp::server::db::sql::selectionText()), Variant::fromInt32(1),
                                               Variant::fromInt32(out.at(0).toInt32()), Variant(processDatePacket(date)),
                                               Variant::fromInt32(0)});
            Variant runOut = rtl::VarArrayEmpty();
            c.appServer().call(QStringLiteral("Procesar"), request, runOut, error);
        } catch (const rtl::Exception &e) {
            failure = e.message().toStdString();
        }
    };

    std::string failure;
    std::thread first(run, std::ref(failure));
    // Once the registry has counted something, at a random moment.
    QElapsedTimer t;
    t.start();
    // The columns are filled in by the caller: first a maximum for the polling, later the three
    // counters. The join limits both to the run that is still 'P'.
    const QString runsRegistry = QStringLiteral("SELECT %1 FROM GN_LOGPR L JOIN GN_CORRI C ON C.COD_EMPR = L.COD_EMPR"
                                                " AND C.RMT_LOGP = L.RMT_LOGP WHERE C.IND_ESTA = 'P'");
    // MAX with COALESCE gives a row holding 0 even before the run exists, so the loop keeps
    // waiting instead of taking the -1 of an empty result for progress.
    while (t.elapsed() < 60'000 && scalarOf(runsRegistry.arg(QStringLiteral("COALESCE(MAX(L.NRO_REGI), 0)"))) == 0)
        QThread::msleep(2);
    QThread::msleep(random.bounded(300));
    child->kill();
    first.join();
    // Released only now: an earlier release would let the waiting group go on, and a later one
    // would block the rerun at this loan.
    ASSERT_TRUE(holder.rollback());
    EXPECT_FALSE(failure.empty()) << "the call should fail when its server dies";

    const qint64 runNo = scalarOf(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    // No server is alive to close the run, so its row must still be 'P'. Had it ended before the
    // kill, there would be nothing to compare.
    ASSERT_EQ(scalarOf(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 1) << "killed after the run's end";
    QSqlQuery live(db.connection());
    // The counters are read before the restart, because closing the run replaces them with the
    // durable figures.
    ASSERT_TRUE(live.exec(runsRegistry.arg(QStringLiteral("L.NRO_REGI, L.NRO_PROC, L.NRO_ERRO"))));
    ASSERT_TRUE(live.next());
    const qint64 treated = live.value(0).toLongLong(), processed = live.value(1).toLongLong(),
                 errors = live.value(2).toLongLong();
    live.finish();
    ASSERT_GT(treated, 0);
    // Each loan the registry counted, in the selection's order: recorded by
    // the run, or its journal row (with its error line for an error).
    QSet<qint32> recorded;
    {
        QSqlQuery q(db.connection());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT RMT_PRES FROM BP_DICOB WHERE RMT_CORR = %1").arg(runNo)));
        while (q.next())
            recorded.insert(q.value(0).toInt());
    }
    std::map<qint64, QString> journal;
    {
        QSqlQuery q(db.connection());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT RMT_LINE, TXT_LINE FROM GN_JLOGE WHERE RMT_CORR = %1").arg(runNo)));
        while (q.next())
            journal[q.value(0).toLongLong()] = q.value(1).toString();
    }
    // A selected loan leaves a record or a journal row, not both, so a sum equal to the selection
    // would mean that the run had reached its end.
    ASSERT_LT(qint64(recorded.size() + journal.size()), qint64(selected.size())) << "killed after the last group";
    qint64 recordedBefore = 0, linesBefore = 0;
    for (qint64 p = 1; p <= treated; ++p) {
        const qint32 id = selected[size_t(p - 1)];
        const auto line = journal.find(p);
        if (recorded.contains(id)) {
            ++recordedBefore;
            // A loan in both places would be counted twice when the run is closed from these two
            // sources.
            EXPECT_EQ(line, journal.end()) << id;
        } else {
            ASSERT_NE(line, journal.end()) << "loan " << id << " counted but neither recorded nor journaled";
            // A row without text stands for a loan that was treated but gave neither a record nor
            // an error, so it counts towards neither figure.
            if (!line->second.isEmpty()) {
                ++linesBefore;
                EXPECT_TRUE(line->second.contains(QStringLiteral("Préstamo %1 ").arg(id))) << line->second.toStdString();
            }
        }
    }
    // Only the first treated positions are counted here. The recorded set may be larger, since the
    // other connection can have gone past the counted part.
    EXPECT_EQ(recordedBefore, processed);
    EXPECT_EQ(linesBefore, errors);
    qint64 durableLines = 0;
    for (const auto &[position, text] : journal)
        durableLines += text.isEmpty() ? 0 : 1;

    // The restart closes the run with exactly what is durable.
    child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening()) << child->output().toStdString();
    QSqlQuery closed(db.connection());
    ASSERT_TRUE(closed.exec(
        QStringLiteral("SELECT IND_ESTA, NRO_REGI, NRO_PROC, NRO_ERRO FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)));
    ASSERT_TRUE(closed.next());
    EXPECT_EQ(closed.value(0).toString().trimmed(), QStringLiteral("I"));
    // The closing must count beyond the registry: if that stood at 4000 and 500 later loans were
    // already durable, the closed run shows 4500.
    EXPECT_EQ(closed.value(1).toLongLong(), qint64(recorded.size() + journal.size()));
    EXPECT_EQ(closed.value(2).toLongLong(), qint64(recorded.size()));
    EXPECT_EQ(closed.value(3).toLongLong(), durableLines);
    closed.finish();

    // A rerun treats the rest: every loan of the selection recorded once, or untouched.
    std::string secondFailure;
    run(secondFailure);
    EXPECT_TRUE(secondFailure.empty()) << secondFailure;
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'P'")), 0);
    const qint64 rerun = scalarOf(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT NUM_REGI - NRO_REGI FROM GN_CORRI WHERE RMT_CORR = %1").arg(rerun)), 0);
    // Recorded loans are marked 'D' and drop out of the selection. Those that left only a journal
    // row are selected again, so they are not subtracted.
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT NUM_REGI FROM GN_CORRI WHERE RMT_CORR = %1").arg(rerun)),
              qint64(selected.size() - size_t(recorded.size())));
    const QSet<qint32> wanted(selected.begin(), selected.end());
    QSqlQuery loans(db.connection());
    ASSERT_TRUE(loans.exec(
        QStringLiteral("SELECT PR.RMT_PRES, PR.EST_PRES, (SELECT COUNT(*) FROM BP_DICOB D WHERE D.COD_EMPR = PR.COD_EMPR"
                       " AND D.RMT_PRES = PR.RMT_PRES) FROM BP_EMPRE PR WHERE PR.COD_EMPR = 1")));
    qint64 done = 0;
    while (loans.next()) {
        // The query returns all loans of the company; those the run never selected say nothing
        // about it.
        if (!wanted.contains(loans.value(0).toInt()))
            continue;
        const bool marked = loans.value(1).toString().trimmed() == QLatin1String("D");
        EXPECT_EQ(loans.value(2).toInt(), marked ? 1 : 0) << loans.value(0).toInt();
        done += marked ? 1 : 0;
    }
    // The held loan stayed locked until after the kill, so at least that one was left for the
    // rerun to record.
    EXPECT_GT(done, qint64(recorded.size()));
}
