#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace grpc {
class Channel;
} // namespace grpc

namespace qbp::server::admin {

// What the health service (grpc.health.v1) answers for the whole server.
enum class Health { Serving, NotServing, NoAnswer };

// Asks the server behind `channel`; `detail` gets the reason when it does
// not answer SERVING.
Health checkHealth(const std::shared_ptr<grpc::Channel> &channel, std::chrono::milliseconds timeout, QString *detail = nullptr);

// Whether the database answers a trivial query now (a connection of its
// own, so a database that restarted is seen again); `why` gets its message.
bool databaseAnswers(const config::DatabaseSettings &settings, QString *why = nullptr);

// Keeps the server's health status on the database's answer: checks it
// every `period` on a thread of its own and calls `setServing` (SERVING or
// NOT_SERVING) with a log line at each change. Stops on destruction.
class DatabaseHealthMonitor
{
public:
    DatabaseHealthMonitor(config::DatabaseSettings database, std::function<void(bool serving)> setServing,
                          std::chrono::milliseconds period);
    ~DatabaseHealthMonitor();
    DatabaseHealthMonitor(const DatabaseHealthMonitor &) = delete;
    DatabaseHealthMonitor &operator=(const DatabaseHealthMonitor &) = delete;

private:
    void run();
    const config::DatabaseSettings m_database;
    const std::function<void(bool)> m_setServing;
    std::chrono::milliseconds m_period;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// `qbp-server --estado [host:port]`: the health of the server that the
// settings describe (on this computer, trusting its own certificate), or of
// the one at `target` reached as this computer's registry says. Prints one
// line; 0 SERVING, 1 NOT_SERVING, 2 no answer.
int mandatoEstado(const QString &settingsPath, const QString &target);

} // namespace qbp::server::admin
