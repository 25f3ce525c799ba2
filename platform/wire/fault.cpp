/*
 * Builds the exception for remote failures and the gRPC status that carries one. The kind travels
 * twice: roughly as a status code and exactly in a serialized Fault message in the status details.
 */
#include "platform/wire/fault.h"

#include "proto/qbp.pb.h"

#include <grpcpp/support/status.h>

namespace rtl::wire {

ERemoteError::ERemoteError(FaultKind kind, QString message) : Exception(std::move(message)), m_kind(kind) {}

namespace {

// Several kinds share a code, so the code alone cannot tell BadToken from NotLoggedIn. Kinds
// without a case give INTERNAL.
grpc::StatusCode statusCodeFor(FaultKind kind)
{
    switch (kind) {
    case FaultKind::UnknownServer:
    case FaultKind::UnknownInstance:
    case FaultKind::UnknownMethod:
    case FaultKind::UnknownProvider: return grpc::StatusCode::NOT_FOUND;
    case FaultKind::BadToken:
    case FaultKind::NotLoggedIn: return grpc::StatusCode::PERMISSION_DENIED;
    case FaultKind::BadArguments:
    case FaultKind::StatementRefused: return grpc::StatusCode::INVALID_ARGUMENT;
    case FaultKind::Database: return grpc::StatusCode::ABORTED;
    case FaultKind::Limit: return grpc::StatusCode::RESOURCE_EXHAUSTED;
    default: return grpc::StatusCode::INTERNAL;
    }
}

} // namespace

grpc::Status faultStatus(FaultKind kind, const QString &message)
{
    qbp::rpc::Fault fault;
    // A plain cast, so both enums must keep the same numbers.
    fault.set_kind(static_cast<qbp::rpc::FaultKind>(kind));
    fault.set_message(message.toStdString());
    return grpc::Status(statusCodeFor(kind), message.toStdString(), fault.SerializeAsString());
}

} // namespace rtl::wire
