#pragma once

#include "server/db/sqlsupport.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qbp::server::run {

// A thread of the server that closes, every `periodMs`, the runs left 'P'
// whose server is gone (their lock is free), so that such a run is closed
// without waiting for a restart; `alsoEach` runs before each look (a check
// of the server's own).
class LostRunWatch
{
public:
    LostRunWatch(db::Database &db, int periodMs, std::function<void()> alsoEach = {});
    ~LostRunWatch(); // stops and joins
    LostRunWatch(const LostRunWatch &) = delete;
    LostRunWatch &operator=(const LostRunWatch &) = delete;

private:
    void watch();

    db::Database &m_db;
    const int m_periodMs;
    const std::function<void()> m_alsoEach;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace qbp::server::run
