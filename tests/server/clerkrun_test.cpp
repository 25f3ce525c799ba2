// The clerk's run: simulate, follow, history, reversal and the audit chain,
// against the real server on both databases.
#include "server/childsettings.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "proto/statements.h"
#include "server/run/runaudit.h"
#include "support/serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlRecord>
#include <QThread>
#include <functional>
#include <thread>

using namespace qbptest;
using rtl::Variant;
namespace contract = qbp::contract;

namespace {

// Builds the five elements Procesar and Simular take: statement, company 1, session, date packet
// and months. Giving both methods the same request is what makes their answers comparable.
Variant runRequest(qint32 session, rtl::TDateTime date = rtl::EncodeDate(2030, 1, 1), int months = 0)
{
    rtl::FieldDef def;
    def.name = QStringLiteral("FEC_PROC");
    def.type = rtl::FieldType::DateTime;
    // The date does not travel as a bare variant but as the text of a data packet with one row and
    // the single field FEC_PROC.
    const QString packet = QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{Variant::fromDate(date)}}));
    return rtl::VarArrayOf({Variant(contract::selectionText()), Variant::fromInt32(1), Variant::fromInt32(session),
                            Variant(packet), Variant::fromInt32(months)});
}

struct Answer
{
    // Stays at -1 when the call raised, which tells it apart from the 0 and 1 the methods answer
    // with.
    qint32 result = -1;
    Variant out;
    QString error;
};

// An exception ends up in the same error field as a refusal returned by the method, so a test can
// look for the text in one place. If the call raised, the result is still -1.
Answer call(SDCOMConnection &c, const QString &method, const Variant &in)
{
    Answer a;
    a.out = rtl::VarArrayEmpty();
    try {
        a.result = c.appServer().call(method, in, a.out, a.error).toInt32();
    } catch (const rtl::Exception &e) {
        a.error = e.message();
    }
    return a;
}

// Every row of `table` as text, in order: byte for byte what it holds.
QStringList dumpTable(QSqlDatabase db, const QString &table)
{
    QString text;
    // PostgreSQL can cast a whole row to one text, so the columns need not be listed.
    if (db.driverName() == QLatin1String("QPSQL")) {
        text = QStringLiteral("SELECT CAST(t AS TEXT) FROM %1 t ORDER BY 1").arg(table);
    } else {
        // SQLite has no such cast, so each column goes through quote(). That keeps the number 1
        // apart from the text '1', and turns a null into the word NULL; joined bare, one null
        // would make the entire row null. A row of 1, null and 'a' reads 1,NULL,'a'.
        const QSqlRecord rec = db.record(table);
        QStringList cols;
        for (int i = 0; i < rec.count(); ++i)
            cols << QStringLiteral("quote(%1)").arg(rec.fieldName(i));
        text = QStringLiteral("SELECT %1 FROM %2 ORDER BY 1").arg(cols.join(QStringLiteral(" || ',' || ")), table);
    }
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(text)) << text.toStdString();
    QStringList rows;
    while (q.next())
        rows << q.value(0).toString();
    // Sorted again here, so that the order does not depend on the collation the database used.
    rows.sort();
    return rows;
}

} // namespace

class ClerkRun : public ServerTest
{
protected:
    QStringList dump(const QString &table) { return dumpTable(server->database().connection(), table); }
    // The whole database but the instances' and sessions' last-use times,
    // which every call moves.
    QMap<QString, QStringList> dumpAll()
    {
        QMap<QString, QStringList> all;
        for (const QString &t : server->database().connection().tables()) {
            // PostgreSQL folds unquoted names to lower case; in upper case the comparison and the
            // map's keys are the same on both backends.
            const QString upper = t.toUpper();
            if (upper == QLatin1String("GN_INSTA") || upper == QLatin1String("GN_SESIO"))
                continue;
            all.insert(upper, dump(t));
        }
        return all;
    }
    QStringList loansAndRecords()
    {
        // The "--" entry marks where the loans end and the records begin, so a failed comparison
        // can be read.
        return dump(QStringLiteral("BP_EMPRE")) + QStringList{QStringLiteral("--")} + dump(QStringLiteral("BP_DICOB"));
    }

    // Fetches a run's record and expects it to succeed. Asking for run 0 right after a run gives
    // that run's record, which the simulation test uses.
    Variant run(SDCOMConnection &c, qint32 runNo)
    {
        const Answer a = call(c, contract::MetodoCorrida, rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(runNo)}));
        EXPECT_EQ(a.result, 0) << a.error.toStdString();
        return a.out;
    }
    // Leaves the result unchecked, since the tests expect some reversals to be refused.
    Answer reverse(SDCOMConnection &c, qint32 runNo)
    {
        return call(c, contract::MetodoReversar, rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(runNo)}));
    }
    QString runErrorText(SDCOMConnection &c, qint32 runNo)
    {
        SClientDataSet ds;
        ds.setRemoteServer(&c);
        ds.setProviderName(contract::ProveedorErroresCorrida);
        ds.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_CORR")).setAsInteger(runNo);
        ds.open();
        // The lines of a run come as one text in the first row; no row reads as no errors.
        return ds.eof() ? QString() : ds.fieldByName(QStringLiteral("TXT_ERRO"))->asString();
    }
    // Gives the run just made only while no other run starts in between, as run numbers grow.
    qint32 latestRun() { return qint32(scalar(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"))); }
};

// "Simular" writes nothing, and answers what the run that follows on the
// same data does: counts, balance and error lines (amounts as money).
TEST_P(ClerkRun, SimulationWritesNothingAndMatchesTheRunThatFollows)
{
    auto c = connection();
    const qint32 session = login(*c);
    // Taken after the login, so that the simulation is the only thing between the two dumps.
    const QMap<QString, QStringList> before = dumpAll();
    const Answer sim = call(*c, contract::MetodoSimular, runRequest(session));
    EXPECT_EQ(dumpAll(), before) << "a simulation writes nothing";
    // An ASSERT, because the lines below index into the array and would have nothing to read if
    // the call had failed.
    ASSERT_EQ(sim.out.arraySize(), contract::SimulacionCampos) << sim.error.toStdString();
    // Without loans in error, the checks on the result and on the error lines would have nothing
    // to prove.
    ASSERT_GT(sim.out.at(contract::SimulacionConError).toInt32(), 0) << "the demo data has loans with errors";
    EXPECT_EQ(sim.result, 1);
    EXPECT_GT(sim.out.at(contract::SimulacionRegistrados).toInt32(), 0);
    const QString simLines = sim.out.at(contract::SimulacionLineas).toString();
    // Amounts must read like $ 1.234.567,89, with points between thousands and a comma before two
    // decimals. The check after it refuses the raw form, such as "valor 1234.56".
    EXPECT_TRUE(simLines.contains(
        QRegularExpression(QStringLiteral("valor \\$ [0-9]{1,3}(\\.[0-9]{3})*,[0-9]{2} y capital pagado \\$ "))))
        << simLines.left(400).toStdString();
    EXPECT_FALSE(simLines.contains(QRegularExpression(QStringLiteral("valor [0-9]+\\.[0-9]{2}"))));

    // The same session, date and months as the simulation, on data the dump has just shown to be
    // unchanged.
    const Answer ran = call(*c, QStringLiteral("Procesar"), runRequest(session));
    ASSERT_EQ(ran.out.arraySize(), 4) << ran.error.toStdString();
    // The four counts have the same positions in both answers, so they are compared by index.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ran.out.at(i).toInt32(), sim.out.at(i).toInt32()) << "count " << i;
    const Variant record = run(*c, 0);
    ASSERT_EQ(record.arraySize(), contract::CorridaCampos);
    // Compared exactly, with no tolerance: the simulation has to arrive at the very figure the run
    // stored.
    EXPECT_EQ(record.at(contract::CorridaSaldo).toDouble(), sim.out.at(contract::SimulacionSaldo).toDouble());
    EXPECT_EQ(record.at(contract::CorridaEstado).toString(), QStringLiteral("E"));
    EXPECT_EQ(record.at(contract::CorridaNombreEstado).toString(), QStringLiteral("con errores"));
    EXPECT_EQ(record.at(contract::CorridaUsuario).toString(), DemoUser);
    EXPECT_EQ(record.at(contract::CorridaSesion).toInt32(), session);
    EXPECT_EQ(record.at(contract::CorridaLimite).toDouble(), sim.out.at(contract::SimulacionLimite).toDouble());
    EXPECT_FALSE(record.at(contract::CorridaVersion).toString().isEmpty());
    // The lines kept under the run's number are, character for character, the text the simulation
    // answered with.
    EXPECT_EQ(runErrorText(*c, record.at(contract::CorridaNumero).toInt32()), simLines);
}

// A run is followed from another session, a second run of the company is
// refused naming the first's user and start, so is its reversal; the
// history pages newest first; each run keeps its own error lines.
class ClerkRunSlow : public ClerkRun
{
protected:
    // With 8 ms for each loan, a run over all 500 takes at least 4 seconds, which is the time the
    // other session has to find it and be refused.
    int loans() const override { return 500; }
    void tune(qbp::server::config::ServerSettings &s) override { s.pauseMsPerLoan = 8; }
};

TEST_P(ClerkRunSlow, FollowRefuseAndPageTheHistory)
{
    auto runner = connection();
    const qint32 session = login(*runner);
    auto other = connection();
    const qint32 otherSession = login(*other);
    Answer first;
    // While the thread runs, the runner connection and first belong to it alone; the test works
    // through the other connection until the join.
    std::thread t([&] { first = call(*runner, QStringLiteral("Procesar"), runRequest(session)); });
    // A failed ASSERT leaves the test at once, and destroying a std::thread that is still joinable
    // terminates the program. Declared after the thread, this guard is destroyed before it.
    Joined joined{t};
    Variant going;
    // Asks until the run shows up, sleeping at most 500 times 10 ms, or 5 seconds. Until then the
    // answer is not a filled array, so its size is 0.
    for (int i = 0; i < 500 && going.arraySize() == 0; ++i) {
        going = call(*other, contract::MetodoCorridaEnCurso, rtl::VarArrayOf({Variant::fromInt16(1)})).out;
        QThread::msleep(10);
    }
    ASSERT_EQ(going.arraySize(), contract::CorridaCampos) << "the user's run is found from another session";
    const qint32 runNo = going.at(contract::CorridaNumero).toInt32();
    EXPECT_EQ(going.at(contract::CorridaSesion).toInt32(), session);
    EXPECT_EQ(going.at(contract::CorridaNombreEstado).toString(), QStringLiteral("en ejecución"));
    // Has to be sent while the first run is still going, which the poll above has just
    // established.
    const Answer second = call(*other, QStringLiteral("Procesar"), runRequest(otherSession));
    // The start is matched by its shape, dd/mm/yyyy hh:mm:ss, as its value is not known here. The
    // anchor makes the refusal the start of the message.
    EXPECT_TRUE(second.error.contains(
        QRegularExpression(QStringLiteral("^Ya hay un proceso en ejecución para la empresa 1, iniciado por el usuario PRUEBA el "
                                          "[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}; espere"))))
        << second.error.toStdString();
    const Answer during = reverse(*other, runNo);
    EXPECT_EQ(during.result, 1);
    EXPECT_TRUE(during.error.startsWith(
        QStringLiteral(
            "No se puede reversar la corrida %1 mientras haya un proceso en ejecución para la empresa 1 (iniciado por el usuario PRUEBA el ")
            .arg(runNo)))
        << during.error.toStdString();
    // Only after this may first be read, and the runner connection used again.
    t.join();
    // The run ended with 1, the result for loans with errors, so the two refused calls did not
    // disturb it.
    EXPECT_EQ(first.result, 1) << first.error.toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORRI")), 1) << "the refused run left no row";
    EXPECT_TRUE(call(*other, contract::MetodoCorridaEnCurso, rtl::VarArrayOf({Variant::fromInt16(1)})).out.isEmptyOrNull());
    // Kept to compare after the later cleanups; it must not be empty, or the comparison would say
    // nothing.
    const QString firstLines = runErrorText(*other, runNo);
    ASSERT_FALSE(firstLines.isEmpty());

    // Two more runs (nothing left to record: each selects its errors
    // again), the previous run's cleanup done as the form does it.
    for (int i = 0; i < 2; ++i) {
        Variant none;
        QString error;
        // The cleanup names company, session, user and program but no run, and the session is the
        // one that made the first run. The first run's lines must outlast it all the same.
        runner->appServer().call(
            QStringLiteral("EjecutarSQL"),
            rtl::VarArrayOf({Variant(contract::DeleteGnDloge), Variant::fromInt16(1), Variant::fromInt32(session),
                             Variant(DemoUser), Variant(QStringLiteral("QBPPDICO"))}),
            none, error);
        call(*runner, QStringLiteral("Procesar"), runRequest(session));
    }
    EXPECT_EQ(runErrorText(*other, runNo), firstLines) << "a later run's cleanup keeps another run's lines";

    // Returns the run numbers in the order the provider sends them. A beforeRun of 0 starts at the
    // newest; any other number asks for the runs older than it.
    auto page = [&](qint32 beforeRun, int rows) {
        SClientDataSet ds;
        ds.setRemoteServer(other.get());
        ds.setProviderName(contract::ProveedorHistorial);
        ds.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_CORR")).setAsInteger(beforeRun);
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_NUM_FILA")).setAsInteger(rows);
        ds.open();
        QVector<qint32> runs;
        for (ds.first(); !ds.eof(); ds.next()) {
            runs << ds.fieldByName(QStringLiteral("RMT_CORR"))->asInteger();
            EXPECT_EQ(ds.fieldByName(QStringLiteral("COD_USUA"))->asString().trimmed(), DemoUser);
            EXPECT_GE(ds.fieldByName(QStringLiteral("SEG_DURA"))->asInteger(), 0);
        }
        return runs;
    };
    // There are three runs by now: the first and the two from the loop. Pages of two therefore
    // hold the two newest, and then the first alone.
    const QVector<qint32> one = page(0, 2);
    ASSERT_EQ(one.size(), 2);
    EXPECT_GT(one[0], one[1]) << "newest first";
    // The last run of one page is the starting point of the next and is not repeated in it.
    const QVector<qint32> two = page(one[1], 2);
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two[0], runNo);
}

// A reversal puts the loans and records back byte for byte; it is refused,
// changing nothing, when a loan changed after the run, when a later run
// took one of its loans, or when it was already reversed.
TEST_P(ClerkRun, ReversalRestoresEverythingOrIsRefused)
{
    auto c = connection();
    const qint32 session = login(*c);
    const QStringList pristine = loansAndRecords();
    call(*c, QStringLiteral("Procesar"), runRequest(session, rtl::EncodeDate(2020, 1, 1)));
    const qint32 runNo = latestRun();
    const QStringList afterRun = loansAndRecords();
    // If the run had changed nothing, putting everything back would be no test at all.
    ASSERT_NE(afterRun, pristine);
    // Read before the reversal, whose count and balance are checked against it further down.
    const Variant done = run(*c, runNo);

    // A loan changed by hand after the run: its user, then its state.
    const qint32 loan = qint32(scalar(QStringLiteral("SELECT MIN(RMT_PRES) FROM BP_DICOB WHERE RMT_CORR = ?"), {runNo}));
    // Undoes either edit by hand. The run left the loan in state 'D' with the same user and time
    // as its record in BP_DICOB, so both can be copied back from there.
    const QString asTheRunLeftIt =
        QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'D',"
                       " ACT_USUA = (SELECT D.ACT_USUA FROM BP_DICOB D WHERE D.COD_EMPR = 1 AND D.RMT_PRES = BP_EMPRE.RMT_PRES),"
                       " ACT_HORA = (SELECT D.ACT_HORA FROM BP_DICOB D WHERE D.COD_EMPR = 1 AND D.RMT_PRES = BP_EMPRE.RMT_PRES)"
                       " WHERE COD_EMPR = 1 AND RMT_PRES = ?");
    for (const QString &change : {QStringLiteral("UPDATE BP_EMPRE SET ACT_USUA = 'OTRO' WHERE COD_EMPR = 1 AND RMT_PRES = ?"),
                                  QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'C' WHERE COD_EMPR = 1 AND RMT_PRES = ?")}) {
        sql(change, {loan});
        // Taken after the edit, because the refusal must leave the edited loan as it is, not put
        // it back as the run left it.
        const QStringList changed = loansAndRecords();
        const Answer refused = reverse(*c, runNo);
        EXPECT_EQ(refused.result, 1);
        EXPECT_TRUE(refused.error.startsWith(QStringLiteral("No se puede reversar la corrida %1: estos créditos cambiaron"
                                                            " después de la corrida: %2 (")
                                                 .arg(runNo)
                                                 .arg(loan)))
            << refused.error.toStdString();
        EXPECT_EQ(loansAndRecords(), changed) << "a refused reversal changes nothing";
        sql(asTheRunLeftIt, {loan});
        // The next edit, and the reversal that has to succeed, both start from exactly what the
        // run left; a stop here is clearer than a puzzling refusal later.
        ASSERT_EQ(loansAndRecords(), afterRun);
    }

    const Answer reversed = reverse(*c, runNo);
    ASSERT_EQ(reversed.result, 0) << reversed.error.toStdString();
    // The reversal answers with the number of loans it put back and their balance, which must be
    // what the run recorded.
    EXPECT_EQ(reversed.out.at(0).toInt32(), done.at(contract::CorridaRegistrados).toInt32());
    EXPECT_EQ(reversed.out.at(1).toDouble(), done.at(contract::CorridaSaldo).toDouble());
    EXPECT_EQ(loansAndRecords(), pristine) << "BP_EMPRE and BP_DICOB as before the run";
    // The run's own record survives its reversal; its state changes and it gains the user who
    // reversed it.
    const Variant after = run(*c, runNo);
    EXPECT_EQ(after.at(contract::CorridaNombreEstado).toString(), QStringLiteral("reversado"));
    EXPECT_EQ(after.at(contract::CorridaReversadaPor).toString(), DemoUser);
    const Answer again = reverse(*c, runNo);
    EXPECT_EQ(again.result, 1);
    EXPECT_TRUE(again.error.contains(QLatin1String("ya fue reversada por PRUEBA"))) << again.error.toStdString();

    // A later run recorded one of the run's loans (put back and its record
    // deleted by hand in between).
    call(*c, QStringLiteral("Procesar"), runRequest(session, rtl::EncodeDate(2020, 1, 1)));
    // The reversal made the loans available again, so the same date gives a new run with records
    // of its own.
    const qint32 second = latestRun();
    const qint32 taken = qint32(scalar(QStringLiteral("SELECT MIN(RMT_PRES) FROM BP_DICOB WHERE RMT_CORR = ?"), {second}));
    // Both edits are needed for the next run to take the loan: its state goes back to 'A' and its
    // record from the second run disappears.
    sql(QStringLiteral("UPDATE BP_EMPRE SET EST_PRES = 'A' WHERE COD_EMPR = 1 AND RMT_PRES = ?"), {taken});
    sql(QStringLiteral("DELETE FROM BP_DICOB WHERE COD_EMPR = 1 AND RMT_PRES = ?"), {taken});
    call(*c, QStringLiteral("Procesar"), runRequest(session, rtl::EncodeDate(2020, 1, 1)));
    const qint32 third = latestRun();
    // Makes sure the third run did take the loan; otherwise the refusal below would be for some
    // other reason.
    ASSERT_EQ(scalar(QStringLiteral("SELECT RMT_CORR FROM BP_DICOB WHERE COD_EMPR = 1 AND RMT_PRES = ?"), {taken}), third);
    const QStringList beforeRefusal = loansAndRecords();
    const Answer later = reverse(*c, second);
    EXPECT_EQ(later.result, 1);
    EXPECT_TRUE(later.error.contains(QLatin1String("una corrida posterior"))) << later.error.toStdString();
    EXPECT_EQ(loansAndRecords(), beforeRefusal);
}

// Each run's record is chained to the one before; the check recomputes
// the hashes and names the run whose record was edited by hand.
TEST_P(ClerkRun, TheAuditCheckNamesTheEditedRun)
{
    auto c = connection();
    const qint32 session = login(*c);
    call(*c, QStringLiteral("Procesar"), runRequest(session, rtl::EncodeDate(2019, 1, 1)));
    const qint32 first = latestRun();
    call(*c, QStringLiteral("Procesar"), runRequest(session, rtl::EncodeDate(2021, 1, 1)));
    const qint32 second = latestRun();
    // RMT_ANTE holds the number of the run before, which is the link the check follows.
    EXPECT_EQ(scalar(QStringLiteral("SELECT RMT_ANTE FROM GN_CORRI WHERE RMT_CORR = ?"), {second}), first);
    int checked = 0;
    EXPECT_TRUE(qbp::server::run::verifyRuns(server->database().connection(), qint16(1), &checked).empty());
    // Confirms that both runs were looked at; an empty list of findings would also come from
    // checking none.
    EXPECT_EQ(checked, 2);
    const qint32 loan = qint32(scalar(QStringLiteral("SELECT MIN(RMT_PRES) FROM BP_DICOB WHERE RMT_CORR = ?"), {first}));
    // One amount in one record is enough. The run's stored hash is left alone, so it no longer
    // fits what the records say.
    sql(QStringLiteral("UPDATE BP_DICOB SET VAL_SALD = VAL_SALD + 1 WHERE COD_EMPR = 1 AND RMT_PRES = ?"), {loan});
    const auto findings = qbp::server::run::verifyRuns(server->database().connection(), std::nullopt);
    // Only the first run is named. The second is chained to the first's stored hash, which has not
    // changed, so its link still holds.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].runNo, first);
    EXPECT_TRUE(
        findings[0].text.startsWith(QStringLiteral("La corrida %1 de la empresa 1 no coincide con su registro").arg(first)))
        << findings[0].text.toStdString();
    // Editing the first run's hash breaks the link of the second.
    sql(QStringLiteral("UPDATE GN_CORRI SET HSH_CORR = 'x' WHERE RMT_CORR = ?"), {first});
    const auto chain = qbp::server::run::verifyRuns(server->database().connection(), qint16(1));
    // Now there are two findings: the first run, whose hash no longer fits its record, and the
    // second, chained to a hash that is gone.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1].runNo, second);
    EXPECT_TRUE(chain[1].text.contains(QStringLiteral("la huella de la corrida anterior %1 cambió").arg(first)));
}

// Does not use the ServerTest fixture: the server here is a child process, so that it can be
// killed without taking the test with it.
class KilledReversal : public ::testing::TestWithParam<Backend>
{};

// A reversal cut by a killed server leaves the run whole or reversed,
// never between; the reversal after the restart puts everything back.
TEST_P(KilledReversal, LeavesTheRunWholeOrReversed)
{
    if (GetParam() == Backend::PostgreSQL)
        QBP_SKIP_WITHOUT_POSTGRES();
    // Declared before the child and the test's own database object, so the environment is
    // destroyed after both.
    ServerEnv env(GetParam(), 400);
    const QString settingsPath = env.path(QStringLiteral("servidor.ini"));
    auto writeSettings = [&](int pauseMs) { writeChildSettings(env, settingsPath, pauseMs); };
    // Logs in and calls `method`; false when the call failed (its server died).
    auto callOnce = [&](const QString &method, const std::function<Variant(qint32)> &request, Answer &a) {
        // A new connection and login for each call, since the server is restarted between calls.
        // The first element of the login's answer is the session, which is handed to the request.
        SDCOMConnection c;
        try {
            QString error;
            Variant out = loginToChild(c, error);
            a.out = rtl::VarArrayEmpty();
            a.result = c.appServer().call(method, request(out.at(0).toInt32()), a.out, a.error).toInt32();
            return true;
        } catch (const rtl::Exception &e) {
            a.error = e.message();
            return false;
        }
    };
    // No pause for the first run, which only prepares what is to be reversed.
    writeSettings(0);
    auto child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening());
    // The test's own access to the database, apart from the child's, so the tables can still be
    // read once the child is dead.
    qbp::server::db::Database db(env.settings.database);
    auto both = [&] {
        return dumpTable(db.connection(), QStringLiteral("BP_EMPRE")) + dumpTable(db.connection(), QStringLiteral("BP_DICOB"));
    };
    const QStringList pristine = both();
    Answer ran;
    ASSERT_TRUE(callOnce(
        QStringLiteral("Procesar"), [](qint32 s) { return runRequest(s); }, ran))
        << ran.error.toStdString();
    const QStringList afterRun = both();
    QSqlQuery q(db.connection());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI")) && q.next());
    const qint32 runNo = q.value(0).toInt();
    // Ends the query so that it does not hold a read open on the database while the child writes.
    q.finish();
    // The session is ignored: a reversal is asked for by company and run alone.
    const auto reverseRequest = [runNo](qint32) { return rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(runNo)}); };
    // The audit check from the command line, before and after a record is
    // edited by hand.
    auto verify = [&](QString &output) {
        // A second process on the same settings, running the check instead of serving. Its exit
        // code is 0 when the runs match their records and 1 when one does not.
        ServerProcess p(env.path(QString()));
        p.start({QStringLiteral("--verificar-corridas"), QStringLiteral("--empresa"), QStringLiteral("1"),
                 QStringLiteral("--settings"), settingsPath});
        EXPECT_TRUE(p.process().waitForFinished(60'000));
        output = p.output();
        return p.process().exitCode();
    };
    QString output;
    EXPECT_EQ(verify(output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Corridas verificadas: 1; todas coinciden con sus registros.")))
        << output.toStdString();
    // The first place takes the sign and the second the run. Running it with '+' and then with '-'
    // brings the amount back, so the check passes again and the reversal finds the loan's record
    // as the run left it.
    const QString edit = QStringLiteral("UPDATE BP_DICOB SET VAL_SALD = VAL_SALD %1 1 WHERE COD_EMPR = 1 AND RMT_PRES ="
                                        " (SELECT MIN(RMT_PRES) FROM BP_DICOB WHERE RMT_CORR = %2)");
    ASSERT_TRUE(q.exec(edit.arg(QLatin1Char('+')).arg(runNo)));
    EXPECT_EQ(verify(output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("La corrida %1 de la empresa 1 no coincide con su registro").arg(runNo)))
        << output.toStdString();
    ASSERT_TRUE(q.exec(edit.arg(QLatin1Char('-')).arg(runNo)));
    EXPECT_EQ(verify(output), 0) << output.toStdString();

    auto stateOfRun = [&] {
        QSqlQuery s(db.connection());
        EXPECT_TRUE(s.exec(QStringLiteral("SELECT IND_ESTA FROM GN_CORRI WHERE RMT_CORR = %1").arg(runNo)) && s.next());
        return s.value(0).toString().trimmed();
    };

    // Slowed down, the reversal holds its transaction for a few seconds.
    child.reset();
    // At 25 ms for each loan, 400 loans would take 10 seconds, far longer than the wait before the
    // kill.
    writeSettings(25);
    child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening());
    Answer cut;
    // Starts as true, so the false expected below can only come from a call that failed.
    bool answered = true;
    std::thread reversal([&] { answered = callOnce(qbp::contract::MetodoReversar, reverseRequest, cut); });
    Joined joined{reversal};
    // From 300 to 1499 ms, different each time, so that repeated runs cut the reversal at
    // different points.
    QThread::msleep(300 + QRandomGenerator::global()->bounded(1200));
    child->kill();
    // Joined here and not left to the guard, because answered and cut are written by the thread
    // and read next.
    reversal.join();
    EXPECT_FALSE(answered) << "killed before the end of the reversal: " << cut.error.toStdString();
    const QString state = stateOfRun();
    // Either end is allowed, but the state and the tables must agree: 'R' with everything put
    // back, or another state with the run untouched. Loans restored only in part would match
    // neither dump.
    if (state == QLatin1String("R"))
        EXPECT_EQ(both(), pristine);
    else
        EXPECT_EQ(both(), afterRun) << "the run is whole";

    // Restarted without the pause, on the database just as the killed server left it.
    writeSettings(0);
    child = ServerProcess::started(env.path(QString()), {QStringLiteral("--settings"), settingsPath});
    ASSERT_TRUE(child->waitListening());
    // If the reversal had been completed before the kill, asking again would be refused as already
    // reversed, so it is skipped.
    if (state != QLatin1String("R")) {
        Answer done;
        ASSERT_TRUE(callOnce(qbp::contract::MetodoReversar, reverseRequest, done));
        EXPECT_EQ(done.result, 0) << done.error.toStdString();
    }
    // Both paths must end in the same place, whichever side of the commit the kill fell on.
    EXPECT_EQ(stateOfRun(), QStringLiteral("R"));
    EXPECT_EQ(both(), pristine);
}

INSTANTIATE_TEST_SUITE_P(Backends, KilledReversal, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, ClerkRun, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
// ClerkRunSlow needs its own line: deriving from ClerkRun shares the helpers, but the tests of a
// suite belong to its name and are not run again for the derived one.
INSTANTIATE_TEST_SUITE_P(Backends, ClerkRunSlow, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
