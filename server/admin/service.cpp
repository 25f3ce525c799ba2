/*
 * Bridges process signals and the service manager to the Qt event loop. A signal handler writes
 * the signal number as one byte into a socket pair; the notifier at the other end reads it on the
 * event loop and runs the stop callback once. The descriptors are global because a C signal
 * handler receives no object.
 */
#include "server/admin/service.h"

#include "platform/core/error.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace qbp::server::admin {

namespace {

int g_pipe[2] = {-1, -1};

void onSignal(int signal)
{
    const unsigned char c = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}

void notify(const QString &state)
{
    ::sd_notify(0, state.toUtf8().constData());
}

} // namespace

void notifyReady(const QString &status)
{
    notify(QStringLiteral("READY=1\nSTATUS=%1").arg(status));
}

void notifyStopping(const QString &status)
{
    notify(QStringLiteral("STOPPING=1\nSTATUS=%1").arg(status));
}

StopSignals::StopSignals(std::function<void(int)> onStop, QObject *parent) : QObject(parent), m_onStop(std::move(onStop))
{
    if (g_pipe[0] >= 0)
        throw rtl::Exception(QStringLiteral("Las señales de parada ya tienen quien las atienda"));
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        throw rtl::Exception(QStringLiteral("No se pudo preparar la atención de las señales de parada"));
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char c = 0;
        if (::read(g_pipe[0], &c, 1) != 1 || m_stopping)
            return;
        // Set before the callback, so a second signal delivered while m_onStop runs an event loop
        // is read and dropped.
        m_stopping = true;
        m_onStop(int(c));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals()
{
    // The default actions come back before the descriptors close; otherwise a late signal would
    // write to a closed or reused descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

} // namespace qbp::server::admin
