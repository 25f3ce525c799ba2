#pragma once

#include "server/db/sqlsupport.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qbp::server::db {

// While a run commits its loans on SQLite, a thread of its own copies the
// log into the database file beside it (checkpoints), instead of the run's
// commits stopping for that every few thousand pages: passive checkpoints as
// the log grows, which the run's commits do not wait for, and a restarting
// one once the log passes RestartPages, so that the log starts over instead
// of growing. Should that thread fail, the run's own commits check-point
// again, at a larger size.
class Checkpointer
{
public:
    static constexpr int RestartPages = 16000;
    static constexpr int FallbackPages = 64000;
    static constexpr int DefaultPages = 8000; // as every connection opens

    // For the commits of this thread's connection to `db`, until destroyed.
    explicit Checkpointer(Database &db);
    ~Checkpointer();
    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

private:
    void loop(Database &db);

    QSqlDatabase m_run;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace qbp::server::db
