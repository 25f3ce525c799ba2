/*
 * Sends "Procesar" to a server and compares its answer and the rows it leaves with counts taken by
 * separate SQL. A login yields the session number, which goes into the request and later finds the
 * run's records, error lines, registry and process log. In the answer, element 0 is the loans
 * selected, 2 those processed and 3 those with errors. A processed loan changes state to 'D' and
 * is not selected again, so expected totals are counted before the run. The ProcesarConnections
 * tests rebuild the fixture by hand to run with another number of connections.
 */
#include "server/servercalls.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "server/run/doubtfulcollection.h"

#include <QRegularExpression>

using namespace qbptest;
using rtl::Variant;

TEST_P(Server, ProcesarRecordsEachLoanInItsOwnRightAndLogsTheRest)
{
    auto c = connection();
    const qint32 session = login(*c);
    const rtl::TDateTime date = rtl::EncodeDate(2022, 8, 31);
    const qint32 months = 6;
    // IncMonth keeps to the end of a shorter month: 31 August less 6 months would be 31 February,
    // and becomes 28 February 2022.
    const rtl::TDateTime limit = rtl::IncMonth(date, -months);
    ASSERT_EQ(limit, rtl::EncodeDate(2022, 2, 28));
    const QString onlyCompany1 = QStringLiteral(" AND PR.COD_EMPR = 1");
    // The two error counts below leave this condition out, so they match the run only while it
    // excludes none of company 1's eligible loans.
    const QString stmt = selection({QStringLiteral("  AND PR.COD_EMPL < 12000000")});

    const qint64 selected = eligible(limit, onlyCompany1);
    const qint64 withoutConcept =
        scalar(QStringLiteral(
                   "SELECT COUNT(*) FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES"
                   " WHERE PR.EST_PRES IN ('A','R') AND PR.FEC_CAPI <= ? AND PR.COD_EMPR = 1 AND MA.CON_DICO IS NULL"),
               {qbp::server::db::sqlDateText(limit)});
    // Asks for a concept so that a loan with both defects counts once, under withoutConcept, just
    // as the run gives it one line. Paid capital equal to the loan's value is already bad: 1000
    // paid of 1000 leaves no balance.
    const qint64 badFigures =
        scalar(QStringLiteral(
                   "SELECT COUNT(*) FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES"
                   " WHERE PR.EST_PRES IN ('A','R') AND PR.FEC_CAPI <= ? AND PR.COD_EMPR = 1 AND MA.CON_DICO IS NOT NULL"
                   " AND PR.CAP_PAGA >= PR.VAL_PRES"),
               {qbp::server::db::sqlDateText(limit)});
    const qint64 untouchedStates = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES NOT IN ('A','R')"));
    // Guards against data so poor that the comparisons below would hold trivially.
    ASSERT_GT(selected, 20);
    ASSERT_GT(withoutConcept, 0);

    Variant out = rtl::VarArrayEmpty();
    QString error;
    const Variant result =
        c->appServer().call(QStringLiteral("Procesar"), runRequest(stmt, 1, session, date, months), out, error);
    EXPECT_NE(result.toInt32(), 0) << "a run with loans of types without a concept ends with errors";
    ASSERT_EQ(out.arraySize(), 4);
    EXPECT_EQ(out.at(0).toInt32(), selected);
    EXPECT_EQ(out.at(3).toInt32(), withoutConcept + badFigures);
    EXPECT_EQ(out.at(2).toInt32(), selected - withoutConcept - badFigures);

    // Every processed loan is marked and recorded with its balance and concept.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), selected - withoutConcept - badFigures);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'")),
              selected - withoutConcept - badFigures);
    // The same total again with each recorded value as a condition: a single row with a wrong
    // balance, concept, session or user makes the count fall short. The balance is compared within
    // 0.005 to allow for rounding.
    EXPECT_EQ(
        scalar(QStringLiteral(
                   "SELECT COUNT(*) FROM BP_DICOB D JOIN BP_EMPRE PR ON PR.COD_EMPR = D.COD_EMPR AND PR.RMT_PRES = D.RMT_PRES"
                   " JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES"
                   " WHERE ABS(D.VAL_SALD - (PR.VAL_PRES - PR.CAP_PAGA)) < 0.005 AND D.CON_DICO = MA.CON_DICO"
                   " AND D.RMT_LOGP = ? AND PR.EST_PRES = 'D' AND D.ACT_USUA = 'PRUEBA' AND D.ACT_ESTA = 'A'"),
               {session}),
        selected - withoutConcept - badFigures);
    // 'D' is left out here but not in the count before the run, so the two agree only if no loan
    // was 'D' beforehand.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES NOT IN ('A','R','D')")), untouchedStates);

    // The error lines: one coded line per loan left unchanged, in the run's row.
    QSqlQuery log =
        sql(QStringLiteral("SELECT TXT_ERRO, COD_USUA, COD_PROG FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ?"), {session});
    ASSERT_TRUE(log.next());
    // The lines share one text, parted by CR LF. A separator after the last one would give an
    // extra empty line and upset the count.
    const QStringList lines = log.value(0).toString().split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.size(), withoutConcept + badFigures);
    EXPECT_EQ(lines
                  .filter(QRegularExpression(
                      QStringLiteral("^<b>1001</b>  Préstamo \\d+ de \\d+ .*no tiene concepto de difícil cobro$")))
                  .size(),
              withoutConcept);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^<b>1002</b>  Préstamo \\d+ .*cifras inconsistentes"))).size(),
              badFigures);
    EXPECT_EQ(log.value(1).toString().trimmed(), QStringLiteral("PRUEBA"));
    // One row per company and session, however many lines it holds.
    EXPECT_FALSE(log.next());

    // Registry and process log of the run.
    QSqlQuery reg =
        sql(QStringLiteral("SELECT NUM_RGPR, NRO_REGI, COD_EMPL FROM GN_RGPRO WHERE COD_EMPR = 1 AND RMT_IPRO = ?"), {session});
    ASSERT_TRUE(reg.next());
    EXPECT_EQ(reg.value(0).toLongLong(), selected);
    EXPECT_EQ(reg.value(1).toLongLong(), selected);
    EXPECT_GT(reg.value(2).toDouble(), 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_LOGPR WHERE COD_EMPR = 1 AND RMT_LOGP = ? AND IND_ESTA = 'E'"
                                    " AND FEC_FINA IS NOT NULL"),
                     {session}),
              1);

    // "Progreso" from another connection: element 2 is the processed count.
    auto form = connection();
    login(*form);
    // The run is found by company and session number, so a connection with another login can ask
    // about it.
    Variant progIn = rtl::VarArrayOf({Variant::fromInt16(1), Variant::fromInt32(session)}), progOut = rtl::VarArrayEmpty();
    form->appServer().call(QStringLiteral("Progreso"), progIn, progOut, error);
    EXPECT_EQ(progOut.at(2).toInt32(), selected - withoutConcept - badFigures);

    // A second run finds only the loans left with errors, and changes none.
    Variant again = rtl::VarArrayEmpty();
    c->appServer().call(QStringLiteral("Procesar"), runRequest(stmt, 1, session, date, months), again, error);
    EXPECT_EQ(again.at(0).toInt32(), withoutConcept + badFigures);
    EXPECT_EQ(again.at(2).toInt32(), 0);

    // Only loans of types with a concept and sound figures: no errors.
    const QString clean = selection({QStringLiteral("  AND PR.COD_PRES = 1"), QStringLiteral("  AND PR.CAP_PAGA < 1000")});
    Variant cleanOut = rtl::VarArrayEmpty();
    auto second = connection(); // company 2 takes a login for it
    const qint32 session2 = login(*second, QStringLiteral("QBPPDICO"), 2);
    const Variant cleanResult = second->appServer().call(
        QStringLiteral("Procesar"), runRequest(clean, 2, session2, rtl::EncodeDate(2026, 1, 1), 0), cleanOut, error);
    EXPECT_EQ(cleanResult.toInt32(), 0) << error.toStdString();
    EXPECT_EQ(cleanOut.at(3).toInt32(), 0);
}

// A run leaves the same rows whether one connection records its loans or
// several (PostgreSQL takes several; SQLite always one): the error lines
// keep the order of the selection and the registry names its last loan.
class ProcesarConnections : public Server
{
protected:
    // Takes effect when the fixture is set up, so a test that changes it has to call TearDown and
    // SetUp itself.
    int connections = 1;
    void tune(qbp::server::config::ServerSettings &s) override { s.runConnections = connections; }
    int loans() const override { return 1200; }

    // The run's result and everything it wrote, audit times left out.
    QString runAndDescribe(qint64 &selected)
    {
        auto c = connection();
        const qint32 session = login(*c);
        const rtl::TDateTime date = rtl::EncodeDate(2024, 6, 30);
        // Counted before the call, since afterwards the processed loans no longer qualify.
        selected = eligible(rtl::IncMonth(date, -3));
        Variant out = rtl::VarArrayEmpty();
        QString error;
        const Variant result =
            c->appServer().call(QStringLiteral("Procesar"), runRequest(selection(), 1, session, date, 3), out, error);
        QString text = QStringLiteral("%1 %2 %3\n").arg(result.toInt32()).arg(error);
        for (int i = 0; i < out.arraySize(); ++i)
            text += out.at(i).toString() + QLatin1Char(' ');
        const QVariantList run{session};
        // Records are sorted because several connections may insert them in varying order. The
        // other three queries have no ORDER BY and count on one row per session. The session
        // number is only a filter and does not enter the text.
        for (const char *q :
             {"SELECT COD_EMPR, RMT_PRES, COD_EMPL, COD_PRES, CON_DICO, FEC_PROC, VAL_SALD, ACT_USUA, ACT_ESTA"
              " FROM BP_DICOB WHERE RMT_LOGP = ? ORDER BY COD_EMPR, RMT_PRES",
              "SELECT COD_USUA, COD_PROG, FEC_PROC, RMT_ERRO, RMT_THRD, TXT_ERRO FROM GN_DLOGE WHERE RMT_LOGP = ?",
              "SELECT COD_EMPL, NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI FROM GN_RGPRO WHERE RMT_IPRO = ?",
              "SELECT FEC_PROC, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA FROM GN_LOGPR WHERE RMT_LOGP = ?"}) {
            QSqlQuery r = sql(QString::fromLatin1(q), run);
            text += QLatin1Char('\n');
            // The bar after each value keeps neighbours apart: 1 and 23 give "1|23|", while 12 and
            // 3 give "12|3|".
            while (r.next())
                for (int i = 0; i < r.record().count(); ++i)
                    text += r.value(i).toString() + QLatin1Char('|');
        }
        // Takes the loans of every company, so a change outside the run's own company shows up as
        // well.
        QSqlQuery marked =
            sql(QStringLiteral("SELECT COD_EMPR, RMT_PRES, EST_PRES, ACT_USUA FROM BP_EMPRE ORDER BY COD_EMPR, RMT_PRES"));
        text += QLatin1Char('\n');
        while (marked.next())
            for (int i = 0; i < 4; ++i)
                text += marked.value(i).toString() + QLatin1Char('|');
        return text;
    }
};

TEST_P(ProcesarConnections, SeveralConnectionsLeaveTheRowsOfOne)
{
    qint64 selected = 0;
    const QString one = runAndDescribe(selected);
    // That is more than 192 loans; with fewer, both runs might use a single connection and the
    // comparison would prove nothing.
    ASSERT_GT(selected, 3 * 64) << "too few loans for the run to take more connections";
    // The second run needs untouched loans, as the first has marked its own 'D'. GoogleTest's own
    // TearDown at the end then matches this second SetUp.
    TearDown();
    connections = 4;
    SetUp();
    qint64 again = 0;
    const QString several = runAndDescribe(again);
    // Equal selections show that both runs started from the same data; otherwise a difference in
    // the texts would say nothing about the connections.
    EXPECT_EQ(again, selected);
    EXPECT_EQ(several, one);
    EXPECT_TRUE(one.contains(QLatin1String("<b>1001</b>")) && one.contains(QLatin1String("<b>1002</b>")))
        << "the run should log both kinds of error";
}

// A run whose error lines are many more than go into the journal by one
// statement: GN_DLOGE holds one line per loan left alone, each once, in the
// order of the selection, however the lines were grouped on their way.
TEST_P(ProcesarConnections, ManyErrorLinesKeepTheSelectionOrder)
{
    // SetUp has already run with one connection by now, so the fixture is built anew with four.
    connections = 4;
    TearDown();
    SetUp();
    auto c = connection();
    const qint32 session = login(*c);
    const rtl::TDateTime date = rtl::EncodeDate(2024, 6, 30);
    const QString limit = qbp::server::db::sqlDateText(rtl::IncMonth(date, -3));
    Variant out = rtl::VarArrayEmpty();
    QString error;
    c->appServer().call(QStringLiteral("Procesar"), runRequest(selection(), 1, session, date, 3), out, error);
    ASSERT_EQ(out.arraySize(), 4);

    // What the run left alone, by key: the loans it selected still 'A' or 'R'.
    QList<int> leftAlone;
    // Read after the run: a processed loan is 'D' by then, so those still 'A' or 'R' within the
    // date limit are the ones with errors. Sorting by RMT_PRES stands in for the order of the
    // selection, and the comparison below relies on the two agreeing.
    QSqlQuery left = sql(QStringLiteral("SELECT RMT_PRES FROM BP_EMPRE WHERE COD_EMPR = 1 AND EST_PRES IN ('A', 'R')"
                                        " AND FEC_CAPI <= ? ORDER BY RMT_PRES"),
                         {limit});
    while (left.next())
        leftAlone << left.value(0).toInt();
    // Closes the read, since an open statement could hold this connection to an older view of the
    // data for the queries that follow.
    left.finish();
    ASSERT_GT(leftAlone.size(), 100) << "too few error lines to fill several journal statements";
    EXPECT_EQ(out.at(3).toInt32(), leftAlone.size());

    // The loans of the lines in the session's row, in order.
    const auto logged = [&] {
        // Queries anew on each call, so the same lambda serves after the first run and after the
        // second.
        QSqlQuery log = sql(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE WHERE COD_EMPR = 1 AND RMT_LOGP = ?"), {session});
        QList<int> loans;
        static const QRegularExpression loan(QStringLiteral("^<b>100[12]</b>  Préstamo (\\d+) de "));
        if (log.next())
            for (const QString &line : log.value(0).toString().split(QStringLiteral("\r\n"))) {
                // The loan number is the captured group: "<b>1002</b>  Préstamo 57 de " gives 57.
                // A line that does not match is reported and adds 0, so the lists differ too.
                const QRegularExpressionMatch m = loan.match(line);
                EXPECT_TRUE(m.hasMatch()) << line.toStdString();
                loans << m.captured(1).toInt();
            }
        EXPECT_FALSE(log.next());
        return loans;
    };
    EXPECT_EQ(logged(), leftAlone);
    // The journal holds lines only on their way to GN_DLOGE; once the run has ended none may
    // remain.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_JLOGE")), 0);

    // A second run in the session meets the same loans again: its lines
    // follow the first run's in the same row.
    c->appServer().call(QStringLiteral("Procesar"), runRequest(selection(), 1, session, date, 3), out, error);
    // The answer counts this run alone while the row accumulates: with 150 loans left alone,
    // element 3 is 150 again and the row holds 300 lines.
    EXPECT_EQ(out.at(3).toInt32(), leftAlone.size());
    EXPECT_EQ(logged(), leftAlone + leftAlone);
}

// Each test of the suite runs once per backend, so the SQLite pass also checks that asking for
// four connections changes nothing there.
INSTANTIATE_TEST_SUITE_P(Backends, ProcesarConnections, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
