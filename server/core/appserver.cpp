/*
 * Serves the gRPC calls by which a client opens an instance, calls methods and reads packets on
 * it, and closes it. Open checks the requested identity and puts a slot in a map under a random
 * handle; Call and Fetch find the slot by that handle and hold its own lock while they work.
 * Failures in these three travel as exceptions until they become a gRPC status, which is also
 * journaled. The database is prepared before the server listens, and the server goes down before
 * the service it calls.
 */
#include "server/core/appserver.h"

#include "platform/rpc/remote.h"
#include "platform/rpc/serverregistry.h"
#include "platform/rpc/variantcodec.h"
#include "proto/qbp.grpc.pb.h"
#include "server/core/journal.h"
#include "server/core/methods.h"
#include "server/core/providers.h"
#include "server/core/schema.h"
#include "server/core/sqlsupport.h"

#include <grpcpp/grpcpp.h>

#include <QMutex>
#include <QRandomGenerator>
#include <atomic>
#include <map>

namespace qbp::server {

using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;
using rtl::rpc::faultStatus;

namespace {

constexpr int MaxInstances = 4096;

// Each word is padded to 16 hex digits, so a handle has 32 characters and two different pairs of
// words cannot join to the same text: unpadded, 1 and 23 would read like 12 and 3.
QString newHandle()
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QStringLiteral("%1%2").arg(words[0], 16, 16, QLatin1Char('0')).arg(words[1], 16, 16, QLatin1Char('0'));
}

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// An instance and the lock that serialises the calls on it.
struct Slot
{
    // Held while a Call or Fetch works on the instance. Open fills the instance without it,
    // because no other thread can reach the slot before it is in the map.
    QMutex lock;
    Instance instance;
};

class Service final : public qbp::rpc::AppServer::Service
{
public:
    Service(Database &db, const ServerSettings &settings, std::atomic<bool> &stopping)
        : m_db(db), m_settings(settings), m_stopping(stopping)
    {
    }

    grpc::Status Open(grpc::ServerContext *, const qbp::rpc::OpenRequest *request, qbp::rpc::OpenReply *reply) override
    {
        return logged(QStringLiteral("la conexión a %1").arg(qs(request->program_id())), guarded([&] {
            const QString classId = qs(request->class_id()).trimmed();
            const QString programId = qs(request->program_id()).trimmed();
            auto matches = [&](const Identity &id) {
                return id.classId.compare(classId, Qt::CaseInsensitive) == 0
                       && id.programId.compare(programId, Qt::CaseInsensitive) == 0;
            };
            auto slot = std::make_shared<Slot>();
            if (matches(m_settings.classic)) {
                slot->instance.alternative = false;
            } else if (matches(m_settings.alternative)) {
                // The token counts for the alternative server alone; with none configured, the one
                // sent is not compared.
                const QString token = qs(request->public_key_token()).trimmed();
                if (!m_settings.alternative.publicKeyToken.isEmpty()
                    && token.compare(m_settings.alternative.publicKeyToken, Qt::CaseInsensitive) != 0)
                    throw ERemoteError(FaultKind::BadToken,
                                       QStringLiteral("El token de clave pública \"%1\" no corresponde al servidor %2")
                                           .arg(token, programId));
                slot->instance.alternative = true;
            } else {
                throw ERemoteError(FaultKind::UnknownServer,
                                   QStringLiteral("Este servidor no atiende la clase %1 con el programa %2").arg(classId, programId));
            }
            slot->instance.computerName = qs(request->computer_name());
            const QString handle = newHandle();
            QMutexLocker locker(&m_mapLock);
            // Counted and inserted under one lock, so two clients cannot both take the last place:
            // with 4095 open, one gets in and the next is refused.
            if (m_instances.size() >= MaxInstances)
                throw ERemoteError(FaultKind::Internal, QStringLiteral("El servidor de aplicaciones tiene demasiadas conexiones abiertas"));
            m_instances.emplace(handle, std::move(slot));
            reply->set_instance(handle.toStdString());
        }));
    }

    // An unknown or already closed handle erases nothing and still answers OK. A call in progress
    // keeps its slot through its own shared pointer and goes on working with it.
    grpc::Status Close(grpc::ServerContext *, const qbp::rpc::CloseRequest *request, qbp::rpc::CloseReply *) override
    {
        QMutexLocker locker(&m_mapLock);
        m_instances.erase(qs(request->instance()));
        return grpc::Status::OK;
    }

    grpc::Status Call(grpc::ServerContext *, const qbp::rpc::CallRequest *request, qbp::rpc::CallReply *reply) override
    {
        return logged(QStringLiteral("la llamada a \"%1\"").arg(qs(request->method())), guarded([&] {
            const QString method = qs(request->method());
            auto slot = find(request->instance());
            // Declared after slot, so the lock is released before the last reference can free the
            // mutex. The login state below is read under it, since another call on the same
            // instance may be changing it.
            QMutexLocker locker(&slot->lock);
            if (!slot->instance.loggedIn && !allowedBeforeLogin(method))
                throw ERemoteError(FaultKind::NotLoggedIn,
                                   QStringLiteral("Debe iniciar sesión antes de llamar al método \"%1\"").arg(method));
            QVector<rtl::Variant> args;
            args.reserve(request->args_size());
            for (const auto &a : request->args())
                args.push_back(rtl::rpc::decodeVariant(a));
            CallContext ctx{m_db, m_settings, slot->instance, m_stopping};
            const bool run = method == QLatin1String("Procesar");
            if (run)
                logRunStart(slot->instance, args);
            // If this throws, no run end is logged and the reply stays empty; logged then writes
            // the failure.
            const rtl::Variant result = callMethod(ctx, method, args);
            if (run)
                logRunEnd(slot->instance, args, result);
            rtl::rpc::encodeVariant(result, *reply->mutable_result());
            // Every argument goes back, in order, as it stands after the call.
            for (const rtl::Variant &a : args)
                rtl::rpc::encodeVariant(a, *reply->add_args());
        }));
    }

    grpc::Status Fetch(grpc::ServerContext *, const qbp::rpc::FetchRequest *request, qbp::rpc::FetchReply *reply) override
    {
        return logged(QStringLiteral("la lectura de \"%1\"").arg(qs(request->provider())), guarded([&] {
            auto slot = find(request->instance());
            QMutexLocker locker(&slot->lock);
            const QString provider = qs(request->provider());
            if (!slot->instance.loggedIn)
                throw ERemoteError(FaultKind::NotLoggedIn,
                                   QStringLiteral("Debe iniciar sesión antes de leer el proveedor \"%1\"").arg(provider));
            QStringList lines;
            for (const auto &l : request->command_text())
                lines << qs(l);
            QVector<rtl::rpc::ProviderParam> params;
            for (const auto &p : request->params())
                params.push_back({qs(p.name()), p.data_type(), p.direction(), rtl::rpc::decodeVariant(p.value())});
            CallContext ctx{m_db, m_settings, slot->instance, m_stopping};
            const QByteArray packet = fetchProvider(ctx, provider, lines, params);
            reply->set_packet(packet.constData(), static_cast<size_t>(packet.size()));
        }));
    }

private:
    // Returns a shared pointer and lets go of the map lock, so no thread waits for a slot's lock
    // while holding the map: a long call does not keep other instances from being opened or found.
    std::shared_ptr<Slot> find(const std::string &handle)
    {
        QMutexLocker locker(&m_mapLock);
        auto it = m_instances.find(qs(handle));
        if (it == m_instances.end())
            throw ERemoteError(FaultKind::UnknownInstance,
                               QStringLiteral("La conexión con el servidor de aplicaciones ya no existe; vuelva a conectarse"));
        return it->second;
    }

    // One journal line for every refusal or failure that goes back to a client.
    static grpc::Status logged(const QString &what, grpc::Status status)
    {
        if (!status.ok())
            logRefusal(what, QString::fromStdString(status.error_message()));
        return status;
    }

    // Turns what body throws into a status for the client. An ERemoteError keeps its own kind,
    // another rtl::Exception is reported as a database fault, and other standard exceptions as
    // internal ones.
    template <typename F>
    grpc::Status guarded(F &&body)
    {
        try {
            body();
            return grpc::Status::OK;
        } catch (const ERemoteError &e) {
            return faultStatus(e.kind(), e.message());
        } catch (const rtl::Exception &e) {
            return faultStatus(FaultKind::Database, e.message());
        } catch (const std::exception &e) {
            return faultStatus(FaultKind::Internal, QStringLiteral("Error interno del servidor: %1").arg(QString::fromUtf8(e.what())));
        }
    }

    Database &m_db;
    const ServerSettings &m_settings;
    std::atomic<bool> &m_stopping;
    QMutex m_mapLock;
    std::map<QString, std::shared_ptr<Slot>> m_instances;
};

} // namespace

// Members are destroyed from last to first, so server goes before service, and service before the
// settings, database and flag it refers to. Keep that order when adding members.
struct AppServer::Impl
{
    ServerSettings settings;
    std::unique_ptr<Database> db;
    std::atomic<bool> stopping{false};
    std::unique_ptr<Service> service;
    std::unique_ptr<grpc::Server> server;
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
    prepareDatabase(*d->db, d->settings.demo, d->settings.passwordIterations);
    // Lowered again so that a server stopped before can be started anew.
    d->stopping = false;
    d->service = std::make_unique<Service>(*d->db, d->settings, d->stopping);
    grpc::ServerBuilder builder;
    const std::string address = QStringLiteral("%1:%2").arg(d->settings.address).arg(d->settings.port).toStdString();
    // A configured port 0 lets the system choose one. The number reaches d->port in BuildAndStart,
    // not here.
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &d->port);
    builder.SetMaxReceiveMessageSize(64 * 1024 * 1024);
    builder.SetMaxSendMessageSize(512 * 1024 * 1024);
    builder.RegisterService(d->service.get());
    d->server = builder.BuildAndStart();
    // Without a server or a bound port nothing listens; both objects are dropped, so that a later
    // stop() has nothing to do.
    if (!d->server || d->port == 0) {
        d->server.reset();
        d->service.reset();
        throw rtl::Exception(QStringLiteral("No se pudo iniciar el servidor de aplicaciones en %1")
                                 .arg(QString::fromStdString(address)));
    }
}

void AppServer::stop()
{
    if (!d->server)
        return;
    // Raised before Shutdown, so that a long run watching the flag can end within the 30 seconds;
    // calls still open after that are cancelled.
    d->stopping = true;
    d->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(30));
    d->server->Wait();
    // The server holds a plain pointer to the service, so it goes first, once Wait has returned.
    d->server.reset();
    d->service.reset();
}

int AppServer::port() const noexcept
{
    return d->port;
}

// Uses the bound port, not the configured one: with 0 configured and 50123 bound, the text ends in
// :50123. Before the first start() it ends in :0.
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

// Call after start(): the endpoint written for both identities carries the port bound then.
void AppServer::registerIdentities(const QString &registryPath) const
{
    for (const Identity *id : {&d->settings.classic, &d->settings.alternative})
        rtl::rpc::registerServer({id->classId, id->programId, endpoint()}, registryPath);
}

} // namespace qbp::server
