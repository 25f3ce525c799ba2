/*
 * Redirects gRPC's log lines to a replaceable sink. gRPC calls one fixed function, which packs
 * each line and passes it to the current sink; a mutex guards the sink and the flag that records
 * whether routing was set.
 */
#include "platform/wire/grpclog.h"

#include <QLoggingCategory>
#include <QMutex>
#include <grpc/support/log.h>

namespace rtl::wire {

namespace {

Q_LOGGING_CATEGORY(grpcCategory, "qbp.grpc", QtCriticalMsg)

QMutex sinkLock;
GrpcLogSink currentSink;
bool routed = false;

void toQtLog(const GrpcLogLine &line)
{
    qCDebug(grpcCategory).noquote() << line.file << ':' << line.line << ' ' << line.text;
}

void fromGrpc(gpr_log_func_args *args)
{
    GrpcLogLine line;
    line.error = args->severity == GPR_LOG_SEVERITY_ERROR;
    line.file = QString::fromUtf8(args->file);
    line.line = args->line;
    line.text = QString::fromUtf8(args->message);
    GrpcLogSink sink;
    {
        QMutexLocker locker(&sinkLock);
        // Copied under the lock but called outside it, so a sink may itself call routeGrpcLog
        // without deadlocking.
        sink = currentSink;
    }
    if (sink)
        sink(line);
}

} // namespace

void routeGrpcLog(GrpcLogSink sink)
{
    QMutexLocker locker(&sinkLock);
    currentSink = std::move(sink);
    routed = true;
    gpr_set_log_function(fromGrpc);
}

void quietGrpcLog()
{
    QMutexLocker locker(&sinkLock);
    // Keeps a sink the program chose earlier, even an empty one.
    if (routed)
        return;
    currentSink = toQtLog;
    routed = true;
    gpr_set_log_function(fromGrpc);
}

bool isHandshakeFailure(const GrpcLogLine &line)
{
    return line.text.contains(QLatin1String("handshake failed"), Qt::CaseInsensitive);
}

} // namespace rtl::wire
