#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <functional>
#include <memory>

namespace grpc {
class Server;
} // namespace grpc

namespace qbp::server::db {
class Database;
}

namespace qbp::server::rpc {

// The reference application server: a gRPC server over the database, with
// the remote methods and providers of the process. Runs in the calling
// process (the executable and the tests share it).
class AppServer
{
public:
    explicit AppServer(config::ServerSettings settings);
    ~AppServer(); // stops
    AppServer(const AppServer &) = delete;
    AppServer &operator=(const AppServer &) = delete;

    // Prepares the database (schema and demo data on first start), listens
    // and serves. Raises rtl::Exception with the reason when it cannot.
    void start();
    // Stops taking calls, lets a running "Procesar" stop between two loans
    // and waits for the calls under way.
    void stop();
    // Asks a running "Procesar" to stop after the loan in its transaction;
    // the run is then closed as interrupted. Only sets a flag: safe from any
    // thread (a signal handler included); stop() does the rest.
    void requestStop() noexcept;

    int port() const noexcept; // the port bound (useful with port 0)
    QString endpoint() const;  // "address:port"
    const config::ServerSettings &settings() const noexcept;
    db::Database &database();

    // The gRPC server while it serves (its health service and in-process
    // channel); null otherwise.
    grpc::Server *rpcServer() const noexcept;

    bool usesTls() const noexcept; // TLS, or plaintext on loopback or by setting
    // What to do, beside refusing every call, once the database file is
    // no longer the one the server opened (the executable stops itself).
    void onDatabaseLost(std::function<void(const QString &reason)> action);

    // Writes both identities of this server into the server registry file,
    // with how to reach them: the certificate clients trust, or plaintext.
    void registerIdentities(const QString &registryPath) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qbp::server::rpc
