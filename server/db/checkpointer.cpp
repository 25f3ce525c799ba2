#include "server/db/checkpointer.h"

#include "platform/data/dataerror.h"

#include <chrono>

namespace qbp::server::db {

using namespace qbp::server::config;

Checkpointer::Checkpointer(Database &db) : m_run(db.connection())
{
    execute(m_run, QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(FallbackPages));
    m_thread = std::thread([this, &db] { loop(db); });
}

Checkpointer::~Checkpointer()
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    QSqlQuery(m_run).exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(DefaultPages));
}

void Checkpointer::loop(Database &db)
{
    try {
        QSqlDatabase c = db.connection();
        // A restart holds the run's commits back while it waits for
        // readers: never long, it is tried again later.
        execute(c, QStringLiteral("PRAGMA busy_timeout=50"));
        QSqlQuery passive = prepare(c, QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        QSqlQuery restart = prepare(c, QStringLiteral("PRAGMA wal_checkpoint(RESTART)"));
        std::unique_lock<std::mutex> locker(m_lock);
        while (!m_stop) {
            m_wake.wait_for(locker, std::chrono::milliseconds(20));
            if (m_stop)
                break;
            locker.unlock();
            // Its row: busy, pages in the log, pages copied.
            int pages = 0;
            if (passive.exec() && passive.next())
                pages = passive.value(1).toInt();
            passive.finish();
            if (pages >= RestartPages) {
                restart.exec();
                restart.finish();
            }
            locker.lock();
        }
    } catch (const rtl::Exception &) {
        // No connection: the run's commits check-point.
    }
}

} // namespace qbp::server::db
