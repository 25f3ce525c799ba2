/*
 * Keeps the state, counts and error text of a run in GN_RGPRO, GN_LOGPR, GN_DLOGE and GN_CORRI.
 * begin() opens the run in state 'P' and returns its number, write() refreshes progress while it
 * works, and close() recounts from the durable rows, gathers the error lines and sets the final
 * state. Each of the three uses a single transaction, so readers see the tables change together.
 * close() finds the run by m_run.runNo, which must hold the number from begin() by then.
 */
#include "server/run/runlog.h"

#include "server/run/runaudit.h"
#include "server/run/runhistory.h"

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

RunLog::RunLog(Database &db, const RunIds &run) : m_db(db.connection()), m_run(run)
{
    // A null employee code or name leaves the stored one in place, so a call without a loan keeps
    // showing the last one.
    m_progress = prepare(
        m_db,
        QStringLiteral("UPDATE GN_RGPRO SET COD_EMPL = COALESCE(:C, COD_EMPL), NOM_EMPL = COALESCE(:N, NOM_EMPL), NUM_RGPR = :T,"
                       " DES_RGPR = :D, NRO_REGI = :R, ACT_HORA = :H"
                       " WHERE COD_EMPR = :E AND RMT_IPRO = :S AND COD_USUA = :U AND COD_PROG = :P"));
    m_counts = prepare(m_db, QStringLiteral("UPDATE GN_LOGPR SET NRO_REGI = :R, NRO_PROC = :O, NRO_ERRO = :X,"
                                            " IND_ESTA = :I, FEC_FINA = :F, ACT_HORA = :H"
                                            " WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"));
    m_hasErrors = prepare(
        m_db,
        QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"
                       " AND RMT_ERRO = 0 AND RMT_THRD = 0"));
    // The database appends the run's lines as kept in GN_CORLE (an empty or
    // null text takes them alone): they can be megabytes, and the server
    // never holds them.
    const QString lines = QStringLiteral("(SELECT TXT_ERRO FROM GN_CORLE WHERE RMT_CORR = :R)");
    // NULLIF turns an empty text into null, null joined to the separator stays null, and COALESCE
    // makes it empty again. So 'a' plus 'b' gives 'a', CR LF, 'b', while '' plus 'b' gives just
    // 'b'.
    m_appendErrors =
        prepare(m_db, QStringLiteral("UPDATE GN_DLOGE SET TXT_ERRO = COALESCE(NULLIF(TXT_ERRO, '') || :B, '') || %1,"
                                     " ACT_HORA = :H WHERE COD_EMPR = :E AND RMT_LOGP = :S AND COD_USUA = :U AND COD_PROG = :P"
                                     " AND RMT_ERRO = 0 AND RMT_THRD = 0")
                          .arg(lines));
    m_insertErrors =
        prepare(m_db, QStringLiteral(
                          "INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
                          " RMT_ERRO, RMT_THRD, TXT_ERRO) VALUES (:U2, :H, 'A', :E, :S, :U, :P, :F, 0, 0, %1)")
                          .arg(lines));
}

qint32 RunLog::begin(int total)
{
    // One timestamp serves all the rows, so the start in GN_LOGPR equals the one in GN_CORRI.
    const QString now = sqlNowText();
    // The number, the deletes and the inserts stand or fall together: a failure halfway leaves the
    // previous run's rows as they were.
    Transaction tx(m_db);
    const qint32 runNo = nextRunNumber();
    // These two tables hold one row per company, session, user and program, so the earlier row
    // gives way to the new one. GN_CORRI is not cleared: its rows go by run number and stay as
    // history.
    for (const char *table : {"GN_RGPRO", "GN_LOGPR"}) {
        const QString key =
            QString::fromLatin1(table) == QLatin1String("GN_RGPRO") ? QStringLiteral("RMT_IPRO") : QStringLiteral("RMT_LOGP");
        QSqlQuery del = prepare(m_db, QStringLiteral("DELETE FROM %1 WHERE COD_EMPR = :E AND %2 = :S AND COD_USUA = :U"
                                                     " AND COD_PROG = :P")
                                          .arg(QLatin1String(table), key));
        bindRun(del);
        execute(del);
    }
    QSqlQuery reg = prepare(m_db, QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, COD_PROG, COD_EMPL,"
                                                 " NOM_EMPL, NUM_RGPR, DES_RGPR, NRO_REGI, ACT_USUA, ACT_HORA, ACT_ESTA)"
                                                 " VALUES (:E, :S, :U, :P, 0, '', :T, :D, 0, :U2, :H, 'A')"));
    bindRun(reg);
    reg.bindValue(QStringLiteral(":T"), total);
    reg.bindValue(QStringLiteral(":D"), QStringLiteral("Procesando créditos de difícil cobro"));
    reg.bindValue(QStringLiteral(":U2"), m_run.user);
    reg.bindValue(QStringLiteral(":H"), now);
    execute(reg);
    QSqlQuery log = prepare(m_db, QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC,"
                                                 " FEC_INIC, FEC_FINA, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA,"
                                                 " ACT_USUA, ACT_HORA, ACT_ESTA)"
                                                 " VALUES (:E, :S, :U, :P, :F, :H, NULL, :T, 0, 0, 0, 'P', :U2, :H2, 'A')"));
    bindRun(log);
    log.bindValue(QStringLiteral(":F"), m_run.procDate);
    log.bindValue(QStringLiteral(":H"), now);
    log.bindValue(QStringLiteral(":T"), total);
    log.bindValue(QStringLiteral(":U2"), m_run.user);
    log.bindValue(QStringLiteral(":H2"), now);
    execute(log);
    // Takes the number just drawn, which the caller only learns when begin() returns.
    QSqlQuery corr = prepare(m_db, QStringLiteral("INSERT INTO GN_CORRI (RMT_CORR, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG,"
                                                  " FEC_PROC, FEC_INIC, FEC_FINA, NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO,"
                                                  " IND_ESTA) VALUES (:R, :E, :S, :U, :P, :F, :H, NULL, :T, 0, 0, 0, 'P')"));
    bindRun(corr);
    corr.bindValue(QStringLiteral(":R"), runNo);
    corr.bindValue(QStringLiteral(":F"), m_run.procDate);
    corr.bindValue(QStringLiteral(":H"), now);
    corr.bindValue(QStringLiteral(":T"), total);
    execute(corr);
    tx.commit();
    return runNo;
}

// Saves progress of a run still in state 'P', with no end time; `last` may be null. It leaves
// GN_CORRI alone, whose stored counts this class fills in close().
void RunLog::write(const Loan *last, const RunOutcome &o, const QString &description)
{
    Transaction tx(m_db);
    writeRows(last, o, description, QStringLiteral("P"), false, sqlNowText());
    tx.commit();
}

// The order of steps matters: the counts and the kept lines are both read from the journal, so
// they come before its rows are deleted, and the error text is copied from the kept lines, so it
// comes after them. All of it commits at once.
RunOutcome RunLog::close(bool interrupted, const Loan *last)
{
    const QString now = sqlNowText();
    Transaction tx(m_db);
    // A write first: on SQLite it takes the lock before the counts are
    // read, so no writer's commit can come between them and the updates.
    QSqlQuery lock = prepare(m_db, QStringLiteral("UPDATE GN_CORRI SET IND_ESTA = IND_ESTA WHERE RMT_CORR = ?"));
    lock.addBindValue(m_run.runNo);
    execute(lock);
    RunOutcome o = durableCounts(m_db, m_run.company, m_run.runNo);
    // durableCounts() knows only what was written, so the size of the selection comes from the run
    // itself.
    o.total = m_run.total;
    // The lines are joined once, into the run's own row of GN_CORLE, and
    // copied from there: joining them twice took twice the memory.
    keepRunLines(m_db, m_run.company, m_run.runNo);
    // A run without errors adds nothing to GN_DLOGE and creates no row there.
    if (o.errors > 0)
        appendErrors(now);
    // From here on the counts in `o` are the only full ones: counting again would miss the failed
    // and taken loans.
    QSqlQuery drop = prepare(m_db, QStringLiteral("DELETE FROM GN_JLOGE WHERE RMT_CORR = ?"));
    drop.addBindValue(m_run.runNo);
    execute(drop);
    // Interruption outranks errors: an interrupted run with 3 errors ends as 'I', not 'E'.
    const QString state = interrupted ? QStringLiteral("I") : (o.errors > 0 ? QStringLiteral("E") : QStringLiteral("T"));
    const QString description =
        interrupted ? interruptedText(o)
                    : (o.errors > 0 ? QStringLiteral("Proceso terminado con errores") : QStringLiteral("Proceso terminado"));
    o.interrupted = interrupted;
    o.description = description;
    writeRows(last, o, description, state, true, now);
    // write() never brings GN_CORRI up to date, so this is where the run's own row gets its
    // counts, state and end time.
    QSqlQuery corr = prepare(m_db, QStringLiteral("UPDATE GN_CORRI SET NRO_REGI = ?, NRO_PROC = ?, NRO_ERRO = ?, IND_ESTA = ?,"
                                                  " FEC_FINA = ? WHERE RMT_CORR = ?"));
    corr.addBindValue(o.treated);
    corr.addBindValue(o.processed);
    corr.addBindValue(o.errors);
    corr.addBindValue(state);
    corr.addBindValue(now);
    corr.addBindValue(m_run.runNo);
    execute(corr);
    // Comes after the last change to the run's rows, on the same connection, so it commits
    // together with their final values.
    sealRun(m_db, m_run.company, m_run.runNo);
    tx.commit();
    return o;
}

// The two figures in brackets need not add up to the treated loans, because those already taken
// count only as treated: 40 treated can be 35 recorded and 3 with error.
QString RunLog::interruptedText(const RunOutcome &o)
{
    return QStringLiteral("Proceso interrumpido: %1 de %2 créditos tratados (%3 registrados, %4 con error)")
        .arg(o.treated)
        .arg(o.total)
        .arg(o.processed)
        .arg(o.errors);
}

// What is durable of run `runNo`: its records and its journal.
// A run's records are its company's: the key's first column narrows the scan.
RunOutcome RunLog::durableCounts(QSqlDatabase db, qint16 company, qint32 runNo)
{
    // COUNT(TXT_LINE) skips null lines and COUNT(*) does not. With 90 records and 7 journal rows,
    // 5 of them with text, this gives 90 processed, 5 errors and 97 treated; the other 2 were
    // already taken. The total is left for the caller to set.
    RunOutcome o;
    QSqlQuery recorded = prepare(db, QStringLiteral("SELECT COUNT(*) FROM BP_DICOB WHERE COD_EMPR = ? AND RMT_CORR = ?"));
    recorded.addBindValue(company);
    recorded.addBindValue(runNo);
    execute(recorded);
    o.processed = recorded.next() ? recorded.value(0).toInt() : 0;
    QSqlQuery journal = prepare(db, QStringLiteral("SELECT COUNT(TXT_LINE), COUNT(*) FROM GN_JLOGE WHERE RMT_CORR = ?"));
    journal.addBindValue(runNo);
    execute(journal);
    if (journal.next()) {
        o.errors = journal.value(0).toInt();
        o.treated = journal.value(1).toInt();
    }
    o.treated += o.processed;
    return o;
}

// The database appends the journal's lines; the row is created by the
// first ones.
void RunLog::appendErrors(const QString &now)
{
    // Expects keepRunLines() to have filled GN_CORLE for this run in the same transaction, since
    // both statements read the lines from there. Earlier text under the same keys is kept and
    // extended, so the row can hold the errors of several runs.
    bindRun(m_hasErrors);
    execute(m_hasErrors);
    const bool exists = m_hasErrors.next() && m_hasErrors.value(0).toInt() > 0;
    // Closes the result before the same table is written and leaves the statement ready for reuse.
    m_hasErrors.finish();
    if (exists) {
        m_appendErrors.bindValue(QStringLiteral(":B"), QStringLiteral("\r\n"));
        m_appendErrors.bindValue(QStringLiteral(":R"), m_run.runNo);
        m_appendErrors.bindValue(QStringLiteral(":H"), now);
        bindRun(m_appendErrors);
        execute(m_appendErrors);
        return;
    }
    m_insertErrors.bindValue(QStringLiteral(":U2"), m_run.user);
    m_insertErrors.bindValue(QStringLiteral(":H"), now);
    m_insertErrors.bindValue(QStringLiteral(":F"), m_run.procDate);
    m_insertErrors.bindValue(QStringLiteral(":R"), m_run.runNo);
    bindRun(m_insertErrors);
    execute(m_insertErrors);
}

qint32 RunLog::nextRunNumber()
{
    return nextServerNumber(m_db, QStringLiteral("GN_CORRI"), QStringLiteral("RMT_CORR"));
}

// Updates the progress row and the log row with the same counts and time, inside the caller's
// transaction. It only updates, so without the rows from begin() nothing is stored.
void RunLog::writeRows(const Loan *last, const RunOutcome &o, const QString &description, const QString &state, bool finished,
                       const QString &now)
{
    // Typed nulls, so the driver knows the parameter's type even without a value.
    const QVariant noNumber(QMetaType::fromType<double>()), noText(QMetaType::fromType<QString>());
    m_progress.bindValue(QStringLiteral(":C"), last ? QVariant(last->employee) : noNumber);
    m_progress.bindValue(QStringLiteral(":N"), last ? QVariant(last->employeeName.left(81)) : noText);
    m_progress.bindValue(QStringLiteral(":T"), o.total);
    m_progress.bindValue(QStringLiteral(":D"), description.left(200));
    // Treated loans include the failed and the already taken ones, so this can reach the total
    // while fewer were recorded.
    m_progress.bindValue(QStringLiteral(":R"), o.treated);
    m_progress.bindValue(QStringLiteral(":H"), now);
    bindRun(m_progress);
    execute(m_progress);
    m_counts.bindValue(QStringLiteral(":R"), o.treated);
    m_counts.bindValue(QStringLiteral(":O"), o.processed);
    m_counts.bindValue(QStringLiteral(":X"), o.errors);
    m_counts.bindValue(QStringLiteral(":I"), state);
    // Stays null until close(), so an end time marks a finished run.
    m_counts.bindValue(QStringLiteral(":F"), finished ? QVariant(now) : noText);
    m_counts.bindValue(QStringLiteral(":H"), now);
    bindRun(m_counts);
    execute(m_counts);
}

// Binds by name, so the order in the SQL is free, but a statement passed here must use these four
// names for the run's keys.
void RunLog::bindRun(QSqlQuery &q)
{
    q.bindValue(QStringLiteral(":E"), m_run.company);
    q.bindValue(QStringLiteral(":S"), m_run.session);
    q.bindValue(QStringLiteral(":U"), m_run.user);
    q.bindValue(QStringLiteral(":P"), m_run.program);
}

} // namespace qbp::server::run
