#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/loans.h"

#include <atomic>
#include <thread>
#include <vector>

namespace qbp::server::run {

// Loans on the PostgreSQL connection of this thread, several to a
// transaction: a group takes up to GroupLoans loans or GroupMs, whichever
// comes first, and commits them with the journal rows of its loans that are
// not records, so a loan and its error line are durable together, within
// GroupMs and one commit of the loan's turn. The loans that pass their checks are marked and
// recorded by set statements of up to ChunkLoans loans, each under a
// savepoint; a chunk whose statements fail is done again loan by loan, each
// under a savepoint of its own, so a failing loan is rolled back alone and
// gets its line. A loan is finished only once its group has committed, so
// the run's registry never counts what is not durable. A crash loses at
// most the group under way on each connection: its loans are untouched and
// a rerun treats them.
struct PgGroups
{
    static constexpr int GroupLoans = 1024;
    static constexpr int GroupMs = 20;
    static constexpr int ChunkLoans = 512;
};

// Records loans of `work` on this thread's connection until none is left.
// Slowed down for watching (`pauseMs` > 0), each loan is a group of its own.
void recordGroups(db::Database &db, const RunIds &run, Work &work, int pauseMs);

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
