#pragma once

#include "server/db/sqlsupport.h"

#include <QSqlDatabase>
#include <QString>

namespace qbp::server::run {

// The lock that lets one run at a time work for a company and session,
// held by the database side so that it holds across server processes and
// goes with the process that held it: on PostgreSQL a session-level
// advisory lock on the connection of the thread that takes it; on SQLite an
// open-file-description lock on a byte of a file beside the database.
class RunLock
{
public:
    RunLock(db::Database &db, qint16 company, qint32 session);
    ~RunLock(); // releases
    RunLock(const RunLock &) = delete;
    RunLock &operator=(const RunLock &) = delete;

    // Takes the lock without waiting; false when someone holds it.
    bool tryLock();
    void unlock() noexcept;
    bool held() const noexcept { return m_held; }

private:
    db::Database &m_db;
    qint16 m_company;
    qint32 m_session;
    bool m_held = false;
    int m_fd = -1;       // SQLite
    QSqlDatabase m_conn; // PostgreSQL: the connection that holds it
};

// Takes `lock` for a run or for the clean-up before one; raises
// ERemoteError, naming the company and session, when a run holds it.
void holdRunLock(RunLock &lock, qint16 company, qint32 session);

} // namespace qbp::server::run
