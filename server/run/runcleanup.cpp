/*
 * Takes the run lock, then closes leftover runs, for which recoverRuns needs that lock held, and
 * only then runs the removal in its transaction.
 */
#include "server/run/runcleanup.h"

#include "server/run/recovery.h"
#include "server/run/runlock.h"

namespace qbp::server::run {

void cleanUpClosedRuns(db::Database &db, qint16 company, qint32 session, const std::function<void(QSqlDatabase)> &remove)
{
    RunLock lock(db, company, session);
    holdRunLock(lock, company, session);
    recoverRuns(db, std::pair{company, session});
    QSqlDatabase c = db.connection();
    db::Transaction tx(c);
    remove(c);
    tx.commit();
}

} // namespace qbp::server::run
