#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/loans.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qbp::server::run {

// Loans on the PostgreSQL connection of this thread, sent ahead without
// waiting for each answer: every loan is still its own transaction.
// Commits do not wait for the WAL flush: each stays atomic, and a database
// crash loses at most the last few, which then read as untouched loans.
void recordPipelined(db::Database &db, const RunIds &run, Work &work, int pauseMs);

// Threads that record loans beside the caller, each on a connection of its
// own.
class PgRecorders
{
public:
    PgRecorders(int count, db::Database &db, const RunIds &run, Work &work, int pauseMs);
    ~PgRecorders() { join(); }
    PgRecorders(const PgRecorders &) = delete;
    PgRecorders &operator=(const PgRecorders &) = delete;

    bool running() const { return m_running.load() > 0; }
    void join();

private:
    std::atomic<int> m_running;
    std::vector<std::thread> m_threads;
};

} // namespace qbp::server::run
