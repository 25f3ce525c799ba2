#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace qbp::server::admin {

// Messages to the service manager (sd_notify): ready once the server
// listens, stopping when a stop begins. Outside systemd they do nothing.
void notifyReady(const QString &status);
void notifyStopping(const QString &status);

// SIGINT and SIGTERM turned into a call of `onStop` on the event loop (a
// signal handler may only write to a pipe). The first signal stops; later
// ones are ignored while the stop runs. One instance per process.
class StopSignals : public QObject
{
public:
    explicit StopSignals(std::function<void(int)> onStop, QObject *parent = nullptr);
    ~StopSignals() override;

private:
    std::function<void(int)> m_onStop;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_stopping = false;
};

} // namespace qbp::server::admin
