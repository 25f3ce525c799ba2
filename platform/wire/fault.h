#pragma once

#include "platform/core/error.h"

#include <QString>

namespace grpc {
class Status;
} // namespace grpc

namespace rtl::wire {

// The stable kinds of a refusal or failure reported by the application
// server; the values are those of the wire contract's FaultKind.
enum class FaultKind : int {
    Unspecified = 0,
    UnknownServer = 1,
    BadToken = 2,
    UnknownInstance = 3,
    NotLoggedIn = 4,
    UnknownMethod = 5,
    UnknownProvider = 6,
    BadArguments = 7,
    StatementRefused = 8,
    Database = 9,
    Internal = 10,
    Limit = 11,
    // Client side only: the server could not be reached or did not answer.
    Unreachable = 100,
    Timeout = 101,
    Cancelled = 102, // the caller gave up the wait
};

// A failure of the application server or of the way to it. The message is
// the text for the user; kind() tells refusals apart.
class ERemoteError : public Exception
{
public:
    ERemoteError(FaultKind kind, QString message);
    FaultKind kind() const noexcept { return m_kind; }

private:
    FaultKind m_kind;
};

// The gRPC status that carries a fault (server side); the client reads the
// fault back from the status's details.
grpc::Status faultStatus(FaultKind kind, const QString &message);

} // namespace rtl::wire
