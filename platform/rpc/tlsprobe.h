#pragma once

#include "platform/rpc/transport.h"

#include <QString>
#include <chrono>

namespace rtl::rpc {

// What answers at a TCP endpoint: nothing, a server that speaks TLS (it
// answers a TLS greeting with a TLS record), or one that does not.
enum class EndpointSpeaks { Nothing, Tls, Plaintext };

EndpointSpeaks probeEndpoint(const QString &endpoint, std::chrono::milliseconds timeout);

// Why a channel with `security` did not connect to an endpoint that
// answers, for the user: the server speaks TLS and this computer has no
// entry for it, the server's certificate is not the registered one, or the
// server is plaintext where TLS was expected. Empty when nothing answers
// there (the server is down or unreachable).
QString transportMismatch(const QString &endpoint, const TransportSecurity &security,
                          std::chrono::milliseconds timeout = std::chrono::seconds(2));

} // namespace rtl::rpc
