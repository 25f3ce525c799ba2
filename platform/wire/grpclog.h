#pragma once

#include <QString>
#include <functional>

namespace rtl::wire {

// gRPC writes lines of its own to standard error ("Handshake failed with
// fatal error ..."): English and internal, beside the program's message that
// says what went wrong. These take them over.

// One of gRPC's lines: an error (the level gRPC writes by default) or a
// lower level that GRPC_VERBOSITY asked for.
struct GrpcLogLine
{
    bool error = false;
    QString file;
    int line = 0;
    QString text;
};
using GrpcLogSink = std::function<void(const GrpcLogLine &)>;

// From now on gRPC's lines go to `sink` (an empty one drops them).
void routeGrpcLog(GrpcLogSink sink);

// Unless a program routed them already: gRPC's lines go to the Qt log
// category "qbp.grpc", quiet unless enabled
// (QT_LOGGING_RULES="qbp.grpc.debug=true").
void quietGrpcLog();

// Whether a line of gRPC's is a failed TLS handshake.
bool isHandshakeFailure(const GrpcLogLine &line);

} // namespace rtl::wire
