/*
 * Finds runs still marked 'P' in GN_CORRI and closes them as interrupted, using the session's run
 * lock to tell a dead run from a live one. The other functions go through recoverRuns: one sweeps
 * every session, one closes a run just cut by a database failure and reports its counts, and one
 * answers a progress query, closing the run if its lock turns out to be free. Counts come from the
 * closed row, or from what is durable while the row is still 'P'.
 */
#include "server/run/recovery.h"

#include "server/run/doubtfulcollection.h"
#include "server/run/runlock.h"
#include "server/run/runlog.h"

#include <vector>

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

void recoverRuns(Database &db, std::optional<std::pair<qint16, qint32>> only)
{
    QSqlDatabase c = db.connection();
    QString text = QStringLiteral("SELECT RMT_CORR, COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, NUM_REGI FROM GN_CORRI"
                                  " WHERE IND_ESTA = 'P'");
    if (only)
        text += QStringLiteral(" AND COD_EMPR = ? AND RMT_LOGP = ?");
    QSqlQuery q = prepare(c, text + QStringLiteral(" ORDER BY RMT_CORR"));
    if (only) {
        q.addBindValue(only->first);
        q.addBindValue(only->second);
    }
    execute(q);
    // The rows are copied out and the query finished before any run is closed, so this query is no
    // longer reading GN_CORRI while close works.
    std::vector<RunIds> left;
    while (q.next()) {
        RunIds r{qint16(q.value(1).toInt()),
                 q.value(2).toInt(),
                 q.value(3).toString().trimmed(),
                 q.value(4).toString().trimmed(),
                 sqlDateText(readSqlDate(q.value(5))),
                 q.value(0).toInt(),
                 q.value(6).toInt()};
        left.push_back(std::move(r));
    }
    q.finish();
    for (const RunIds &r : left) {
        RunLock lock(db, r.company, r.session);
        // In a full sweep, getting the lock shows that no process is still working on the run;
        // with `only` the short-circuit leaves locking to the caller.
        if (!only && !lock.tryLock())
            continue; // a run of another server process, still working
        RunLog(db, r).close(true, nullptr);
    }
}

RunOutcome closeCutRun(Database &db, qint16 company, qint32 session, qint32 runNo)
{
    try {
        RunLock lock(db, company, session);
        if (lock.tryLock())
            recoverRuns(db, std::pair{company, session});
    } catch (const std::exception &) {
        // The database still fails: the run stays 'P' until the lost-run
        // watch or the next run of the session can close it.
    }
    RunOutcome o;
    o.interrupted = true;
    try {
        QSqlDatabase c = db.connection();
        QSqlQuery q = prepare(c, QStringLiteral("SELECT NUM_REGI, NRO_REGI, NRO_PROC, NRO_ERRO, IND_ESTA FROM GN_CORRI"
                                                " WHERE RMT_CORR = ?"));
        q.addBindValue(runNo);
        execute(q);
        if (q.next()) {
            const int total = q.value(0).toInt();
            // Still 'P' means the close above did not go through, so the counts in the row are not
            // final and the durable ones are used. The assignment replaces `o` whole, which is why
            // `interrupted` is set again and `total` only afterwards.
            if (q.value(4).toString().trimmed() == QLatin1String("P")) {
                q.finish();
                o = RunLog::durableCounts(c, company, runNo);
                o.interrupted = true;
            } else {
                o.treated = q.value(1).toInt();
                o.processed = q.value(2).toInt();
                o.errors = q.value(3).toInt();
            }
            o.total = total;
            o.description = RunLog::interruptedText(o);
        }
    } catch (const std::exception &) {
    }
    // Still empty when the row is missing or the read failed; the counts not read keep their
    // defaults.
    if (o.description.isEmpty())
        o.description = QStringLiteral("Proceso interrumpido");
    return o;
}

void recoverInterruptedRuns(Database &db)
{
    recoverRuns(db, std::nullopt);
}

std::optional<RunOutcome> runningProgress(Database &db, qint16 company, qint32 session)
{
    QSqlDatabase c = db.connection();
    QSqlQuery q = prepare(c, QStringLiteral("SELECT RMT_CORR, NUM_REGI FROM GN_CORRI WHERE COD_EMPR = ? AND RMT_LOGP = ?"
                                            " AND IND_ESTA = 'P' ORDER BY RMT_CORR DESC"));
    q.addBindValue(company);
    q.addBindValue(session);
    execute(q);
    if (!q.next())
        return std::nullopt;
    const qint32 runNo = q.value(0).toInt();
    const int total = q.value(1).toInt();
    q.finish();
    // Nobody holds its lock: its server lost it. Closed now, the caller
    // reads the rows of an interrupted run.
    RunLock lock(db, company, session);
    if (lock.tryLock()) {
        recoverRuns(db, std::pair{company, session});
        return std::nullopt;
    }
    RunOutcome o = RunLog::durableCounts(c, company, runNo);
    o.total = total;
    return o;
}

} // namespace qbp::server::run
