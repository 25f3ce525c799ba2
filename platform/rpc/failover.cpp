/*
 * Helps a client choose among the replicas of one server. It splits the configured list, waits for
 * a channel to connect, and tells which failures and methods allow another try. endpointsInOrder()
 * puts the endpoint stored by rememberEndpoint() first; both use the upper-case key, and one mutex
 * guards the map that all threads share.
 */
#include "platform/rpc/failover.h"

#include <grpcpp/grpcpp.h>

#include <QHash>
#include <QMutex>

namespace rtl::rpc {

QStringList splitEndpoints(const QString &value)
{
    QStringList endpoints;
    for (const QString &part : value.split(QLatin1Char(','))) {
        const QString e = part.trimmed();
        if (!e.isEmpty())
            endpoints << e;
    }
    return endpoints;
}

bool waitUntilReady(grpc::Channel &channel, std::chrono::system_clock::time_point deadline)
{
    // Passing true makes an idle channel start to connect. A failure state found here may be left
    // from an earlier attempt, so a change is awaited; a failure seen after a change ends the
    // wait.
    grpc_connectivity_state state = channel.GetState(true);
    bool tried = false;
    while (state != GRPC_CHANNEL_READY) {
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE && tried)
            return false;
        if (state == GRPC_CHANNEL_SHUTDOWN)
            return false;
        if (state == GRPC_CHANNEL_CONNECTING)
            tried = true;
        if (!channel.WaitForStateChange(state, deadline))
            return false;
        state = channel.GetState(true);
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE)
            return false;
    }
    return true;
}

bool isLostConnection(const ERemoteError &error) noexcept
{
    return error.kind() == FaultKind::Unreachable;
}

bool isRepeatable(const QString &method)
{
    static const QStringList readers{QStringLiteral("BuscarFechaServidor"), QStringLiteral("Progreso"),
                                     QStringLiteral("DiviPol")};
    return readers.contains(method, Qt::CaseInsensitive);
}

namespace {

QMutex g_lock;

QHash<QString, QString> &lastGood()
{
    static QHash<QString, QString> map;
    return map;
}

} // namespace

QStringList endpointsInOrder(const QString &key, const QStringList &endpoints)
{
    QString preferred;
    {
        QMutexLocker locker(&g_lock);
        preferred = lastGood().value(key.toUpper());
    }
    const qsizetype at = endpoints.indexOf(preferred);
    // The index is -1 when the remembered endpoint is no longer listed and 0 when it is already
    // first. With a, b, c listed and c remembered, the result is c, a, b.
    if (at <= 0)
        return endpoints;
    QStringList ordered{endpoints.at(at)};
    for (qsizetype i = 0; i < endpoints.size(); ++i)
        if (i != at)
            ordered << endpoints.at(i);
    return ordered;
}

void rememberEndpoint(const QString &key, const QString &endpoint)
{
    QMutexLocker locker(&g_lock);
    lastGood().insert(key.toUpper(), endpoint);
}

} // namespace rtl::rpc
