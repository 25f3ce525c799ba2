#include "server/rpc/appserver.h"

#include "platform/data/dataerror.h"
#include "platform/wire/fault.h"
#include "platform/wire/serverregistry.h"
#include "platform/wire/variantcodec.h"
#include "proto/qbp.grpc.pb.h"
#include "server/config/serverlog.h"
#include "server/config/tlscert.h"
#include "server/db/databasefile.h"
#include "server/db/schema.h"
#include "server/db/sqlsupport.h"
#include "server/rpc/methods.h"
#include "server/rpc/providers.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/lostrunwatch.h"
#include "server/run/runevents.h"
#include "server/session/admission.h"
#include "server/session/sessions.h"

#include <grpcpp/grpcpp.h>

#include <QDateTime>
#include <QUrl>
#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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

QString credentialOf(const grpc::ServerContextBase &context)
{
    const auto &meta = context.client_metadata();
    auto it = meta.find(CredentialKey);
    if (it == meta.end())
        return {};
    return QString::fromLatin1(it->second.data(), qsizetype(it->second.size())).left(128);
}

using Clock = std::chrono::steady_clock;

// One journal line for every refusal or failure that goes back to a client.
grpc::Status logged(const QString &what, grpc::Status status)
{
    if (!status.ok())
        logRefusal(what, QString::fromStdString(status.error_message()));
    return status;
}

QString seconds(int n)
{
    return n == 1 ? QStringLiteral("1 segundo") : QStringLiteral("%1 segundos").arg(n);
}

// Cancels one call once its time is up. The call's reactor marks it ended
// before it goes, so a cut never reaches a call that is gone.
class Cutter
{
public:
    explicit Cutter(grpc::ServerContextBase *context) : m_context(context) {}

    void due(Clock::time_point at)
    {
        const std::lock_guard lock(m_mutex);
        m_due = at;
    }
    void cutIfDue(Clock::time_point now)
    {
        // Recursive: the cancellation may run the call's reactions here.
        const std::lock_guard lock(m_mutex);
        if (m_ended || now < m_due)
            return;
        m_due = Clock::time_point::max();
        m_context->TryCancel();
    }
    void ended()
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }

private:
    std::recursive_mutex m_mutex;
    grpc::ServerContextBase *const m_context;
    Clock::time_point m_due = Clock::time_point::max();
    bool m_ended = false;
};

// The calls under way, looked over a few times a second for those past
// their time.
class CallWatch
{
public:
    CallWatch() : m_thread([this] { watch(); }) {}
    ~CallWatch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void add(const std::shared_ptr<Cutter> &cutter)
    {
        const std::lock_guard lock(m_mutex);
        m_calls.emplace(cutter.get(), cutter);
    }
    void remove(const Cutter *cutter)
    {
        const std::lock_guard lock(m_mutex);
        m_calls.erase(cutter);
    }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::milliseconds(250));
            std::vector<std::shared_ptr<Cutter>> calls;
            calls.reserve(m_calls.size());
            for (const auto &[key, cutter] : m_calls)
                calls.push_back(cutter);
            lock.unlock();
            const Clock::time_point now = Clock::now();
            for (const auto &cutter : calls)
                cutter->cutIfDue(now);
            calls.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<const Cutter *, std::shared_ptr<Cutter>> m_calls;
    bool m_stop = false;
    std::thread m_thread;
};

// A fetch's rows and packets go back to the allocator's free lists; once no
// fetch is under way, the free memory goes back to the system (at most once
// a second).
class FetchMemory
{
public:
    void begin() { ++m_open; }
    void end()
    {
        if (--m_open > 0)
            return;
#ifdef __GLIBC__
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qint64 last = m_lastTrim.load();
        if (now - last >= 1000 && m_lastTrim.compare_exchange_strong(last, now))
            malloc_trim(0);
#endif
    }

private:
    std::atomic<int> m_open{0};
    std::atomic<qint64> m_lastTrim{0};
};

// What every served call shares: its caller's place in the admission, its
// cutter in the watch.
struct Serving
{
    Admission &admission;
    CallWatch &watch;
    const SecuritySettings &limits;
    FetchMemory &memory;
};

// A call with one reply. Its work runs on a worker; the reply then waits a
// bounded time for the client to take it, and the caller's share is held
// until it has.
class UnaryCall final : public grpc::ServerUnaryReactor
{
public:
    // `bounded`: the work itself has the longest duration of a call.
    // `fetch`: its reply is a provider's packet.
    UnaryCall(const Serving &serving, grpc::CallbackServerContext *context, Caller caller, bool bounded = true,
              bool fetch = false)
        : m_serving(serving),
          m_caller(std::move(caller)),
          m_bounded(bounded),
          m_fetch(fetch),
          m_cutter(std::make_shared<Cutter>(context))
    {
        m_serving.watch.add(m_cutter);
    }

    void serve(QString what, std::function<grpc::Status()> body)
    {
        Admission::Job job;
        job.caller = m_caller;
        job.run = [this, what, body = std::move(body)] {
            m_started = true;
            if (m_fetch)
                m_serving.memory.begin();
            if (m_bounded)
                m_cutter->due(Clock::now() + std::chrono::minutes(m_serving.limits.callMaxMinutes));
            finish(logged(what, body()));
        };
        job.refuse = [this, what](const QString &why) { finish(logged(what, faultStatus(FaultKind::Limit, why))); };
        job.gone = [this] { return m_gone.load(); };
        m_serving.admission.submit(std::move(job));
    }

    void OnCancel() override { m_gone = true; }
    void OnDone() override
    {
        m_cutter->ended();
        m_serving.watch.remove(m_cutter.get());
        if (m_started) {
            m_serving.admission.ended(m_caller, false);
            if (m_fetch)
                m_serving.memory.end();
        }
        delete this;
    }

private:
    void finish(const grpc::Status &status)
    {
        m_cutter->due(Clock::now() + std::chrono::seconds(m_serving.limits.readerWaitSeconds));
        Finish(status);
    }

    const Serving m_serving;
    const Caller m_caller;
    const bool m_bounded, m_fetch;
    const std::shared_ptr<Cutter> m_cutter;
    std::atomic<bool> m_started{false}, m_gone{false};
};

// A fetch in parts: each part waits a bounded time for the client to take
// it, and the whole a bounded time; a client that stops reading is cut off
// and what the fetch held is freed.
class PartsCall final : public grpc::ServerWriteReactor<qbp::rpc::FetchReply>
{
public:
    PartsCall(const Serving &serving, grpc::CallbackServerContext *context, Caller caller)
        : m_serving(serving), m_context(context), m_caller(std::move(caller)), m_cutter(std::make_shared<Cutter>(context))
    {
        m_serving.watch.add(m_cutter);
    }

    void serve(QString what, std::function<grpc::Status(PartsCall &)> body)
    {
        Admission::Job job;
        job.caller = m_caller;
        job.read = true;
        job.run = [this, what, body = std::move(body)] {
            m_started = true;
            m_serving.memory.begin();
            m_deadline = Clock::now() + std::chrono::minutes(m_serving.limits.callMaxMinutes);
            m_cutter->due(m_deadline);
            Finish(logged(what, body(*this)));
        };
        job.refuse = [this, what](const QString &why) { Finish(logged(what, faultStatus(FaultKind::Limit, why))); };
        job.gone = [this] { return m_gone.load(); };
        m_serving.admission.submit(std::move(job));
    }

    // Sends one part and waits for the client to take it; raises when the
    // client stopped or took too long.
    void send(const QByteArray &packet)
    {
        if (Clock::now() >= m_deadline)
            throw ERemoteError(
                FaultKind::Limit,
                QStringLiteral("La lectura duró más de %1 minutos y se cortó").arg(m_serving.limits.callMaxMinutes));
        m_reply.set_packet(packet.constData(), static_cast<size_t>(packet.size()));
        std::unique_lock lock(m_mutex);
        if (m_gone)
            throw ERemoteError(FaultKind::Internal, QStringLiteral("El cliente dejó de recibir los registros antes del final"));
        m_writing = true;
        lock.unlock();
        StartWrite(&m_reply);
        lock.lock();
        const auto wait = std::chrono::seconds(m_serving.limits.readerWaitSeconds);
        const bool taken = m_changed.wait_for(lock, wait, [&] { return !m_writing; });
        if (!taken) {
            lock.unlock();
            m_context->TryCancel();
            lock.lock();
            m_changed.wait(lock, [&] { return !m_writing; });
        }
        const bool ok = m_writeOk;
        lock.unlock();
        m_reply.clear_packet();
        if (!taken)
            throw ERemoteError(FaultKind::Limit, QStringLiteral("El cliente no recibió los registros en %1; la lectura se cortó")
                                                     .arg(seconds(m_serving.limits.readerWaitSeconds)));
        if (!ok)
            throw ERemoteError(FaultKind::Internal, QStringLiteral("El cliente dejó de recibir los registros antes del final"));
    }

    void OnWriteDone(bool ok) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_writing = false;
            m_writeOk = ok;
        }
        m_changed.notify_all();
    }
    void OnCancel() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_gone = true;
        }
        m_changed.notify_all();
    }
    void OnDone() override
    {
        m_cutter->ended();
        m_serving.watch.remove(m_cutter.get());
        if (m_started) {
            m_serving.admission.ended(m_caller, true);
            m_serving.memory.end();
        }
        delete this;
    }

private:
    const Serving m_serving;
    grpc::CallbackServerContext *const m_context;
    const Caller m_caller;
    const std::shared_ptr<Cutter> m_cutter;
    qbp::rpc::FetchReply m_reply;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_writing = false, m_writeOk = true;
    std::atomic<bool> m_gone{false}, m_started{false};
    Clock::time_point m_deadline = Clock::time_point::max();
};

class Service final : public qbp::rpc::AppServer::CallbackService
{
public:
    Service(Database &db, const ServerSettings &settings, std::atomic<bool> &stopping, SessionStore &sessions,
            Admission &admission, CallWatch &watch, std::function<void()> databaseCheck)
        : m_db(db),
          m_settings(settings),
          m_stopping(stopping),
          m_sessions(sessions),
          m_admission(admission),
          m_serving{admission, watch, settings.security, m_memory},
          m_databaseCheck(std::move(databaseCheck))
    {
    }

    grpc::ServerUnaryReactor *Open(grpc::CallbackServerContext *context, const qbp::rpc::OpenRequest *request,
                                   qbp::rpc::OpenReply *reply) override
    {
        auto *call = new UnaryCall(m_serving, context, Caller{peerAddress(context->peer()), {}, 0});
        call->serve(QStringLiteral("la conexión a %1").arg(clip(qs(request->program_id()), 80)), [=, this] {
            return guarded([&] {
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
                    throw ERemoteError(FaultKind::UnknownServer,
                                       QStringLiteral("Este servidor no atiende la clase %1 con el programa %2")
                                           .arg(clip(classId), clip(programId)));
                }
                instance.computerName = qs(request->computer_name());
                reply->set_instance(m_sessions.open(instance).toStdString());
            });
        });
        return call;
    }

    grpc::ServerUnaryReactor *Close(grpc::CallbackServerContext *context, const qbp::rpc::CloseRequest *request,
                                    qbp::rpc::CloseReply *) override
    {
        auto *call = new UnaryCall(m_serving, context, callerOf(*context));
        call->serve(QStringLiteral("el cierre de la conexión"), [=, this] {
            return guarded([&] {
                const QString credential = credentialOf(*context);
                m_sessions.close(qs(request->instance()), credential);
                m_admission.forget(credential);
            });
        });
        return call;
    }

    grpc::ServerUnaryReactor *Call(grpc::CallbackServerContext *context, const qbp::rpc::CallRequest *request,
                                   qbp::rpc::CallReply *reply) override
    {
        const QString method = qs(request->method());
        // A run lasts what its loans take; it stops with the server.
        auto *call = new UnaryCall(m_serving, context, callerOf(*context), method != QLatin1String("Procesar"));
        call->serve(QStringLiteral("la llamada a \"%1\"").arg(clip(method, 80)), [=, this] {
            return guarded([&] {
                Instance instance = load(*context, qs(request->instance()));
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
                if (!instance.issuedCredential.isEmpty()) {
                    context->AddInitialMetadata(CredentialKey, instance.issuedCredential.toStdString());
                    m_admission.remember(instance.issuedCredential, instance.user, instance.session);
                }
                rtl::wire::encodeVariant(result, *reply->mutable_result());
                for (const rtl::Variant &a : args)
                    rtl::wire::encodeVariant(a, *reply->add_args());
            });
        });
        return call;
    }

    grpc::ServerUnaryReactor *Fetch(grpc::CallbackServerContext *context, const qbp::rpc::FetchRequest *request,
                                    qbp::rpc::FetchReply *reply) override
    {
        auto *call = new UnaryCall(m_serving, context, callerOf(*context), true, true);
        call->serve(QStringLiteral("la lectura de \"%1\"").arg(clip(qs(request->provider()), 80)), [=, this] {
            return guarded([&] {
                PacketSink whole;
                fetch(*context, *request, whole);
                const QByteArray packet = whole.take();
                reply->set_packet(packet.constData(), static_cast<size_t>(packet.size()));
            });
        });
        return call;
    }

    // The same fetch in parts: each part is sent once the client took the
    // one before, so a slow reader holds the reading of rows, not memory.
    grpc::ServerWriteReactor<qbp::rpc::FetchReply> *FetchParts(grpc::CallbackServerContext *context,
                                                               const qbp::rpc::FetchRequest *request) override
    {
        auto *call = new PartsCall(m_serving, context, callerOf(*context));
        call->serve(QStringLiteral("la lectura de \"%1\"").arg(clip(qs(request->provider()), 80)), [=, this](PartsCall &out) {
            return guarded([&] {
                PacketSink parts([&](QByteArray packet) { out.send(packet); }, FirstPartRows, PartRows);
                fetch(*context, *request, parts);
            });
        });
        return call;
    }

private:
    // Rows in the first part of a fetch in parts (soon on the client's
    // screen) and in each later one (a few megabytes of packet).
    static constexpr int FirstPartRows = 256;
    static constexpr int PartRows = 2048;

    Caller callerOf(const grpc::ServerContextBase &context) const
    {
        return m_admission.identify(credentialOf(context), peerAddress(context.peer()));
    }

    // The call's instance; a session's credential is remembered for the
    // admission of its next calls.
    Instance load(const grpc::ServerContextBase &context, const QString &handle)
    {
        const QString credential = credentialOf(context);
        Instance instance = m_sessions.load(handle, credential);
        if (instance.loggedIn)
            m_admission.remember(credential, instance.user, instance.session);
        return instance;
    }

    void fetch(grpc::ServerContextBase &context, const qbp::rpc::FetchRequest &request, PacketSink &out)
    {
        Instance instance = load(context, qs(request.instance()));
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
            return faultStatus(FaultKind::Limit,
                               QStringLiteral("El servidor de aplicaciones no tiene memoria para esta solicitud"));
        } catch (const std::exception &e) {
            logLine(LogLevel::Error, QStringLiteral("error interno: %1").arg(QString::fromUtf8(e.what())));
            return faultStatus(FaultKind::Internal, QStringLiteral("Error interno del servidor de aplicaciones"));
        }
    }

    Database &m_db;
    const ServerSettings &m_settings;
    std::atomic<bool> &m_stopping;
    SessionStore &m_sessions;
    Admission &m_admission;
    FetchMemory m_memory;
    const Serving m_serving;
    const std::function<void()> m_databaseCheck;
};

} // namespace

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
