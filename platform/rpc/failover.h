#pragma once

#include "platform/rpc/remote.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

namespace grpc {
class Channel;
}

namespace rtl::rpc {

// Several replicas of one server: a registry value may list endpoints
// separated by commas, tried in that order,
//   QBpPdico.QBpPdicoDmr=srv1:50051, srv2:50051
// Splits such a value; blanks around each endpoint are dropped, empty ones
// skipped.
QStringList splitEndpoints(const QString &value);

// Waits until the channel is ready. Gives up at the deadline, and at once
// when the channel fails to connect (a refused or unreachable endpoint), so
// that the next replica is tried without waiting for the whole deadline.
bool waitUntilReady(grpc::Channel &channel, std::chrono::system_clock::time_point deadline);

// A failure that means the endpoint is gone (the connection was lost or
// refused), after which another replica may serve the same instance. A
// deadline passed is not one: the server may still be working on the call.
bool isLostConnection(const ERemoteError &error) noexcept;

// Methods that only read, so that repeating them on another replica after
// a lost connection changes nothing. Anything else is not repeated: the
// caller hears of the lost connection, and its next call goes to the
// replica that answers.
bool isRepeatable(const QString &method);

// The endpoints in the order to try them: the one that last answered for
// `key` (a class and program identifier) first, then the others in the
// order listed. Remembered for the life of the process.
QStringList endpointsInOrder(const QString &key, const QStringList &endpoints);
void rememberEndpoint(const QString &key, const QString &endpoint);

} // namespace rtl::rpc
