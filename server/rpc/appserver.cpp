#include "server/rpc/appserver.h"

#include "platform/wire/fault.h"
#include "platform/wire/serverregistry.h"
#include "platform/wire/variantcodec.h"
#include "proto/qbp.grpc.pb.h"
#include "server/run/runevents.h"
#include "server/rpc/methods.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/lostrunwatch.h"
#include "server/rpc/providers.h"
#include "server/db/databasefile.h"
#include "server/db/schema.h"
#include "server/config/serverlog.h"
#include "server/session/sessions.h"
#include "server/config/tlscert.h"
#include "server/db/sqlsupport.h"
#include "platform/data/dataerror.h"

#include <grpcpp/grpcpp.h>

#include <QUrl>
#include <atomic>

namespace qbp::server::rpc {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;
using namespace qbp::server::run;

using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;
using rtl::wire::faultStatus;

namespace {

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// The metadata key that carries the session credential both ways.
constexpr char CredentialKey[] = "qbp-credencial";

// "ipv4:10.0.0.5:41234" or "ipv6:[::1]:41234" gives the address alone.
QString peerAddress(const std::string &peer)
{
    // gRPC writes the peer as a URI: "ipv6:%5B::1%5D:41234".
    QString p = QUrl::fromPercentEncoding(QByteArray::fromStdString(peer));
    const qsizetype colon = p.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return p;
    const QString scheme = p.left(colon);
    QString rest = p.mid(colon + 1);
    if (scheme == QLatin1String("ipv6") && rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        return close > 0 ? rest.mid(1, close - 1) : rest;
    }
    if (scheme == QLatin1String("ipv4")) {
        const qsizetype port = rest.lastIndexOf(QLatin1Char(':'));
        return port > 0 ? rest.left(port) : rest;
    }
    return p.left(80);
}

QString credentialOf(const grpc::ServerContext &context)
{
    const auto &meta = context.client_metadata();
    auto it = meta.find(CredentialKey);
    if (it == meta.end())
        return {};
    return QString::fromLatin1(it->second.data(), qsizetype(it->second.size())).left(128);
}

class Service final : public qbp::rpc::AppServer::Service
{
public:
    Service(Database &db, const ServerSettings &settings, std::atomic<bool> &stopping, SessionStore &sessions,
            std::function<void()> databaseCheck)
        : m_db(db), m_settings(settings), m_stopping(stopping), m_sessions(sessions), m_databaseCheck(std::move(databaseCheck))
    {
    }

    grpc::Status Open(grpc::ServerContext *context, const qbp::rpc::OpenRequest *request, qbp::rpc::OpenReply *reply) override
    {
        return logged(QStringLiteral("la conexión a %1").arg(clip(qs(request->program_id()), 80)), guarded([&] {
            const QString classId = qs(request->class_id()).trimmed();
            const QString programId = qs(request->program_id()).trimmed();
            auto matches = [&](const Identity &id) {
                return id.classId.compare(classId, Qt::CaseInsensitive) == 0
                       && id.programId.compare(programId, Qt::CaseInsensitive) == 0;
            };
            Instance instance;
            instance.peer = peerAddress(context->peer());
            if (matches(m_settings.classic)) {
                instance.alternative = false;
            } else if (matches(m_settings.alternative)) {
                const QString token = qs(request->public_key_token()).trimmed();
                if (!m_settings.alternative.publicKeyToken.isEmpty()
                    && token.compare(m_settings.alternative.publicKeyToken, Qt::CaseInsensitive) != 0)
                    throw ERemoteError(FaultKind::BadToken,
                                       QStringLiteral("El token de clave pública \"%1\" no corresponde al servidor %2")
                                           .arg(clip(token), clip(programId)));
                instance.alternative = true;
            } else {
                throw ERemoteError(FaultKind::UnknownServer, QStringLiteral("Este servidor no atiende la clase %1 con el programa %2")
                                                                 .arg(clip(classId), clip(programId)));
            }
            instance.computerName = qs(request->computer_name());
            reply->set_instance(m_sessions.open(instance).toStdString());
        }));
    }

    grpc::Status Close(grpc::ServerContext *context, const qbp::rpc::CloseRequest *request, qbp::rpc::CloseReply *) override
    {
        return guarded([&] { m_sessions.close(qs(request->instance()), credentialOf(*context)); });
    }

    grpc::Status Call(grpc::ServerContext *context, const qbp::rpc::CallRequest *request, qbp::rpc::CallReply *reply) override
    {
        return logged(QStringLiteral("la llamada a \"%1\"").arg(clip(qs(request->method()), 80)), guarded([&] {
            const QString method = qs(request->method());
            Instance instance = m_sessions.load(qs(request->instance()), credentialOf(*context));
            if (!instance.loggedIn && !allowedBeforeLogin(method))
                throw ERemoteError(FaultKind::NotLoggedIn,
                                   QStringLiteral("Debe iniciar sesión antes de llamar al método \"%1\"").arg(clip(method)));
            QVector<rtl::Variant> args;
            args.reserve(request->args_size());
            for (const auto &a : request->args())
                args.push_back(rtl::wire::decodeVariant(a));
            CallContext ctx{m_db, m_settings, instance, m_stopping, &m_sessions, peerAddress(context->peer())};
            const bool run = method == QLatin1String("Procesar");
            if (run)
                logRunStart(instance, args);
            const rtl::Variant result = callMethod(ctx, method, args);
            if (run)
                logRunEnd(instance, args, result);
            if (method == QLatin1String("Set_Appserver"))
                m_sessions.saveServerNames(instance);
            if (!instance.issuedCredential.isEmpty())
                context->AddInitialMetadata(CredentialKey, instance.issuedCredential.toStdString());
            rtl::wire::encodeVariant(result, *reply->mutable_result());
            for (const rtl::Variant &a : args)
                rtl::wire::encodeVariant(a, *reply->add_args());
        }));
    }

    grpc::Status Fetch(grpc::ServerContext *context, const qbp::rpc::FetchRequest *request, qbp::rpc::FetchReply *reply) override
    {
        return logged(QStringLiteral("la lectura de \"%1\"").arg(clip(qs(request->provider()), 80)), guarded([&] {
            PacketSink whole;
            fetch(*context, *request, whole);
            const QByteArray packet = whole.take();
            reply->set_packet(packet.constData(), static_cast<size_t>(packet.size()));
        }));
    }

    // The same fetch in parts. Write() waits while the client's window is
    // full, so a slow reader holds the reading of rows, not memory here.
    grpc::Status FetchParts(grpc::ServerContext *context, const qbp::rpc::FetchRequest *request,
                            grpc::ServerWriter<qbp::rpc::FetchReply> *writer) override
    {
        return logged(QStringLiteral("la lectura de \"%1\"").arg(clip(qs(request->provider()), 80)), guarded([&] {
            qbp::rpc::FetchReply reply;
            PacketSink parts(
                [&](QByteArray packet) {
                    reply.set_packet(packet.constData(), static_cast<size_t>(packet.size()));
                    packet = QByteArray();
                    if (!writer->Write(reply))
                        throw ERemoteError(FaultKind::Internal,
                                           QStringLiteral("El cliente dejó de recibir los registros antes del final"));
                    reply.clear_packet();
                },
                FirstPartRows, PartRows);
            fetch(*context, *request, parts);
        }));
    }

private:
    // Rows in the first part of a fetch in parts (soon on the client's
    // screen) and in each later one (a few megabytes of packet).
    static constexpr int FirstPartRows = 256;
    static constexpr int PartRows = 2048;

    void fetch(grpc::ServerContext &context, const qbp::rpc::FetchRequest &request, PacketSink &out)
    {
        Instance instance = m_sessions.load(qs(request.instance()), credentialOf(context));
        const QString provider = qs(request.provider());
        if (!instance.loggedIn)
            throw ERemoteError(FaultKind::NotLoggedIn,
                               QStringLiteral("Debe iniciar sesión antes de leer el proveedor \"%1\"").arg(clip(provider)));
        QStringList lines;
        for (const auto &l : request.command_text())
            lines << qs(l);
        QVector<rtl::wire::ProviderParam> params;
        for (const auto &p : request.params())
            params.push_back({qs(p.name()), p.data_type(), p.direction(), rtl::wire::decodeVariant(p.value())});
        CallContext ctx{m_db, m_settings, instance, m_stopping, &m_sessions, peerAddress(context.peer())};
        fetchProvider(ctx, provider, lines, params, out);
    }

    // Messages quote client text in pieces already cut; this bounds the whole.
    static QString bounded(const QString &message)
    {
        constexpr int Limit = 1000;
        return message.size() <= Limit ? message : message.left(Limit) + QChar(0x2026);
    }

    // One journal line for every refusal or failure that goes back to a client.
    static grpc::Status logged(const QString &what, grpc::Status status)
    {
        if (!status.ok())
            logRefusal(what, QString::fromStdString(status.error_message()));
        return status;
    }

    template <typename F>
    grpc::Status guarded(F &&body)
    {
        try {
            m_databaseCheck(); // never a call on a database that is not the one opened
            body();
            return grpc::Status::OK;
        } catch (const ERemoteError &e) {
            return faultStatus(e.kind(), bounded(e.message()));
        } catch (const rtl::EDatabaseError &e) {
            return faultStatus(FaultKind::Database, logDatabaseFailure(e.message()));
        } catch (const rtl::Exception &e) {
            return faultStatus(FaultKind::Database, bounded(e.message()));
        } catch (const std::bad_alloc &) {
            return faultStatus(FaultKind::Limit, QStringLiteral("El servidor de aplicaciones no tiene memoria para esta solicitud"));
        } catch (const std::exception &e) {
            logLine(LogLevel::Error, QStringLiteral("error interno: %1").arg(QString::fromUtf8(e.what())));
            return faultStatus(FaultKind::Internal, QStringLiteral("Error interno del servidor de aplicaciones"));
        }
    }

    Database &m_db;
    const ServerSettings &m_settings;
    std::atomic<bool> &m_stopping;
    SessionStore &m_sessions;
    const std::function<void()> m_databaseCheck;
};

} // namespace

struct AppServer::Impl
{
    ServerSettings settings;
    std::unique_ptr<Database> db;
    std::unique_ptr<SessionStore> sessions;
    std::atomic<bool> stopping{false};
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

AppServer::AppServer(ServerSettings settings)
    : d(std::make_unique<Impl>())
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
    d->service = std::make_unique<Service>(*d->db, d->settings, d->stopping, *d->sessions, [this] { d->checkDatabase(); });
    // The standard grpc.health.v1 service; SERVING once the database answered.
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    const std::string address = QStringLiteral("%1:%2").arg(d->settings.address).arg(d->settings.port).toStdString();
    d->transport = planTransport(d->settings);
    if (!d->transport.warning.isEmpty())
        logLine(d->transport.warning.startsWith(QLatin1String("AVISO")) ? LogLevel::Warning : LogLevel::Info, d->transport.warning);
    std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
    if (d->transport.tls) {
        grpc::SslServerCredentialsOptions options;
        options.pem_key_cert_pairs.push_back(
            {d->transport.keyPem.toStdString(), d->transport.certificatePem.toStdString()});
        credentials = grpc::SslServerCredentials(options);
        d->transport.keyPem.clear();
    }
    builder.AddListeningPort(address, credentials, &d->port);
    // Requests are small (the large packets flow to the client); the quota
    // bounds the memory and threads that concurrent calls can take.
    grpc::ResourceQuota quota(QStringLiteral("qbp-server").toStdString());
    quota.Resize(std::size_t(d->settings.security.maxMessageBytes) * 24);
    quota.SetMaxThreads(d->settings.security.maxConcurrentCalls);
    builder.SetResourceQuota(quota);
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, 2);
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
        throw rtl::Exception(QStringLiteral("No se pudo iniciar el servidor de aplicaciones en %1")
                                 .arg(QString::fromStdString(address)));
    }
    d->lostRuns = std::make_unique<run::LostRunWatch>(*d->db, d->settings.lostRunCheckMs, [this] { d->checkDatabase(); });
}

void AppServer::stop()
{
    if (!d->server)
        return;
    d->stopping = true;
    d->lostRuns.reset();
    d->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(30));
    d->server->Wait();
    d->server.reset();
    d->service.reset();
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
        rtl::wire::registerTransport(id->programId, d->transport.tls ? d->transport.certificatePath : rtl::wire::PlaintextTransport,
                                    registryPath);
    }
}

} // namespace qbp::server::rpc
