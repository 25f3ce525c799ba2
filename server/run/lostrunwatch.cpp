/*
 * Runs a background thread that looks for interrupted runs once per period until the object is
 * destroyed. The wait between looks doubles as the stop signal, so destruction cuts a wait short
 * but lets a look under way finish.
 */
#include "server/run/lostrunwatch.h"

#include "server/config/serverlog.h"
#include "server/run/doubtfulcollection.h"

#include <chrono>

namespace qbp::server::run {

LostRunWatch::LostRunWatch(db::Database &db, int periodMs, std::function<void()> alsoEach)
    : m_db(db), m_periodMs(periodMs), m_alsoEach(std::move(alsoEach)), m_thread([this] { watch(); })
{
}

LostRunWatch::~LostRunWatch()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LostRunWatch::watch()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    // A timeout with the flag unset returns false and starts a look, so the first comes one full
    // period after construction.
    while (!m_wake.wait_for(locker, std::chrono::milliseconds(m_periodMs), [this] { return m_stop; })) {
        locker.unlock();
        try {
            // If this throws, the recovery below is skipped until the next period.
            if (m_alsoEach)
                m_alsoEach();
            recoverInterruptedRuns(m_db);
        } catch (const std::exception &e) {
            // The database may be away for a while: the next look tries again.
            config::logLine(
                config::LogLevel::Warning,
                QStringLiteral("no se pudieron revisar los procesos interrumpidos: %1").arg(QString::fromUtf8(e.what())));
        }
        locker.lock();
    }
}

} // namespace qbp::server::run
