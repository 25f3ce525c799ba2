#pragma once

#include "platform/wire/serverregistry.h"

#include <QLoggingCategory>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace grpc {
class Channel;
} // namespace grpc

namespace rtl::rpc {

// How a client reaches a server, from the server registry's section
// "[Cifrado]": one key per program identifier, the value the PEM file of the
// certification authority to trust for that server (absolute, or relative
// to the installation folder), or "SinCifrar" for explicit plaintext:
//
//   [Cifrado]
//   QBpPdico.QBpPdicoDmr=/etc/qbp/ca.pem
//
// Without an entry a server is reached over TLS (a loopback one too),
// trusting the authority file named by the environment variable
// QBP_CERTIFICADO_CA (the host shell sets it from its own settings), else
// the system's certification authorities.
// With TLS the server's certificate must name the host of the endpoint.
using wire::CipherSection;
using wire::PlaintextTransport;
using wire::serverRegistryPath;

struct TransportSecurity
{
    bool tls = false;
    QString authorityFile; // empty: the system's authorities
};

inline constexpr char AuthorityVariable[] = "QBP_CERTIFICADO_CA";

// The client connections' log ("qbp.rpc"): what only an administrator can act
// on, such as file paths. Off by default (QT_LOGGING_RULES="qbp.rpc.warning=true"
// turns it on), so the clerk's terminal shows only the Spanish messages.
Q_DECLARE_LOGGING_CATEGORY(rpcLog)

// The connections' waits (milliseconds) as the host shell hands them to the
// plug-in's connections from its settings; each unset one keeps the default.
inline constexpr char ConnectTimeoutVariable[] = "QBP_ESPERA_CONEXION_MS";
inline constexpr char CallTimeoutVariable[] = "QBP_ESPERA_LLAMADA_MS";
inline constexpr char FetchTimeoutVariable[] = "QBP_ESPERA_LECTURA_MS";
inline constexpr char KeepAliveTimeVariable[] = "QBP_KEEPALIVE_MS";
inline constexpr char KeepAliveTimeoutVariable[] = "QBP_KEEPALIVE_ESPERA_MS";
// The variable's value when it holds a positive whole number of milliseconds.
std::optional<std::chrono::milliseconds> millisecondsFromEnvironment(const char *variable);

TransportSecurity transportFor(const QString &programId, const QString &endpoint,
                               const QString &registryPath = serverRegistryPath());

// The host part of "host:port", "[v6]:port" or a host alone.
QString endpointHost(const QString &endpoint);
bool isLoopbackHost(const QString &host);

// How often a channel makes sure that its server still answers, with or
// without calls under way, and how long it waits for the answer: a server
// that stopped (not only one that closed its port) fails the calls that
// wait on it after about `time` + `timeout`. The server allows pings every
// half second.
struct KeepAlive
{
    std::chrono::milliseconds time{5'000};
    std::chrono::milliseconds timeout{5'000};
};

// A channel to the endpoint with that security. Raises ERemoteError
// (Unreachable) when the authority file cannot be read.
std::shared_ptr<grpc::Channel> makeSecureChannel(const QString &endpoint, const TransportSecurity &security,
                                                 KeepAlive keepAlive = {});

} // namespace rtl::rpc
