#include "server/rpc/appserver.h"

#include "platform/wire/fault.h"
#include "platform/wire/serverregistry.h"
#include "server/config/serverlog.h"
#include "server/config/tlscert.h"
#include "server/db/databasefile.h"
#include "server/db/schema.h"
#include "server/rpc/callwatch.h"
#include "server/rpc/service.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/lostrunwatch.h"
#include "server/session/admission.h"
#include "server/session/sessions.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qbp::server::rpc {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;
using namespace qbp::server::run;

using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;

struct AppServer::Impl
{
    ServerSettings settings;
    std::unique_ptr<Database> db;
    std::unique_ptr<SessionStore> sessions;
    std::atomic<bool> stopping{false};
    std::unique_ptr<CallWatch> watch;
    std::unique_ptr<Admission> admission;
    std::unique_ptr<Service> service;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<run::LostRunWatch> lostRuns;
    std::unique_ptr<DatabaseFile> file;
    std::function<void(const QString &)> onLost;
    std::atomic<bool> lost{false};
    TransportPlan transport;

    // Raises ERemoteError once the database file is not the one opened; the
    // first time, also stops runs and tells whoever wants to know.
    void checkDatabase()
    {
        const QString reason = file ? file->lost() : QString();
        if (reason.isEmpty())
            return;
        if (!lost.exchange(true)) {
            logLine(LogLevel::Error, reason);
            stopping = true;
            if (onLost)
                onLost(reason);
        }
        throw ERemoteError(FaultKind::Database, reason);
    }
    int port = 0;
};

AppServer::AppServer(ServerSettings settings) : d(std::make_unique<Impl>())
{
    d->settings = std::move(settings);
    d->db = std::make_unique<Database>(d->settings.database);
}

AppServer::~AppServer()
{
    stop();
}

void AppServer::start()
{
    d->file = std::make_unique<DatabaseFile>(d->settings.database);
    d->file->checkBeforeStart(d->settings.demo);
    d->lost = false;
    prepareDatabase(*d->db, d->settings.demo, d->settings.passwordIterations);
    d->file->opened();
    recoverInterruptedRuns(*d->db); // runs whose server died
    d->sessions = std::make_unique<SessionStore>(*d->db, d->settings.security);
    d->sessions->prepare();
    d->stopping = false;
    d->watch = std::make_unique<CallWatch>();
    d->admission = std::make_unique<Admission>(d->settings.security);
    d->service = std::make_unique<Service>(*d->db, d->settings, d->stopping, *d->sessions, *d->admission, *d->watch,
                                           [this] { d->checkDatabase(); });
    // The standard grpc.health.v1 service; SERVING once the database answered.
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    const std::string address = QStringLiteral("%1:%2").arg(d->settings.address).arg(d->settings.port).toStdString();
    d->transport = planTransport(d->settings);
    if (!d->transport.warning.isEmpty())
        logLine(d->transport.warning.startsWith(QLatin1String("AVISO")) ? LogLevel::Warning : LogLevel::Info,
                d->transport.warning);
    std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
    if (d->transport.tls) {
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back({d->transport.keyPem.toStdString(), d->transport.certificatePem.toStdString()});
        credentials = grpc::SslServerCredentials(options);
        d->transport.keyPem.clear();
    }
    builder.AddListeningPort(address, credentials, &d->port);
    // Requests are small (the large packets flow to the client); the quota
    // bounds the memory that concurrent requests can take. The calls' work
    // runs on the admission's workers, not on gRPC's threads.
    grpc::ResourceQuota quota(QStringLiteral("qbp-server").toStdString());
    quota.Resize(std::size_t(d->settings.security.maxMessageBytes) * 24);
    builder.SetResourceQuota(quota);
    // A peer that is gone (no answer to pings) ends its calls and what they hold.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, 60'000);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20'000);
    // Clients ping to notice a server that stopped answering, idle or in a
    // long call: allowed every half second, not answered with a closing.
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 500);
    builder.SetMaxReceiveMessageSize(d->settings.security.maxMessageBytes);
    builder.SetMaxSendMessageSize(512 * 1024 * 1024);
    builder.RegisterService(d->service.get());
    d->server = builder.BuildAndStart();
    if (!d->server || d->port == 0) {
        d->server.reset();
        d->service.reset();
        d->admission.reset();
        d->watch.reset();
        throw rtl::Exception(
            QStringLiteral("No se pudo iniciar el servidor de aplicaciones en %1").arg(QString::fromStdString(address)));
    }
    d->lostRuns = std::make_unique<run::LostRunWatch>(*d->db, d->settings.lostRunCheckMs, [this] { d->checkDatabase(); });
}

void AppServer::stop()
{
    if (!d->server)
        return;
    d->stopping = true;
    d->lostRuns.reset();
    // The calls under way end while the server stops taking new ones; those
    // waiting in line are refused.
    std::thread shutdown([this] { d->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(30)); });
    d->admission->stop();
    shutdown.join();
    d->server->Wait();
    d->server.reset();
    d->service.reset();
    d->admission.reset();
    d->watch.reset();
}

void AppServer::onDatabaseLost(std::function<void(const QString &)> action)
{
    d->onLost = std::move(action);
}

void AppServer::requestStop() noexcept
{
    d->stopping = true;
}

grpc::Server *AppServer::rpcServer() const noexcept
{
    return d->server.get();
}

bool AppServer::usesTls() const noexcept
{
    return d->transport.tls;
}

int AppServer::port() const noexcept
{
    return d->port;
}

QString AppServer::endpoint() const
{
    return QStringLiteral("%1:%2").arg(d->settings.address).arg(d->port);
}

const ServerSettings &AppServer::settings() const noexcept
{
    return d->settings;
}

Database &AppServer::database()
{
    return *d->db;
}

void AppServer::registerIdentities(const QString &registryPath) const
{
    for (const Identity *id : {&d->settings.classic, &d->settings.alternative}) {
        rtl::wire::registerServer({id->classId, id->programId, endpoint()}, registryPath);
        rtl::wire::registerTransport(
            id->programId, d->transport.tls ? d->transport.certificatePath : rtl::wire::PlaintextTransport, registryPath);
    }
}

} // namespace qbp::server::rpc
