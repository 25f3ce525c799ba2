/*
 * Serves the gRPC calls that open and close a connection, call a method and read a provider. Each
 * entry point creates a call object, gives it a description and a body, and returns it to gRPC as
 * the reactor. The body runs inside guarded, which checks the database first and turns exceptions
 * into a fault status. Open gives out an instance handle; later requests carry it, together with
 * the credential from the metadata, and load uses both to find the session. Admission is told of a
 * credential when a logged-in session is loaded or a new one is issued, and forgets it on Close.
 */
#include "server/rpc/service.h"

#include "platform/data/dataerror.h"
#include "platform/wire/fault.h"
#include "platform/wire/variantcodec.h"
#include "server/config/serverlog.h"
#include "server/db/sqlsupport.h"
#include "server/rpc/methods.h"
#include "server/rpc/packetsink.h"
#include "server/rpc/providers.h"
#include "server/run/runevents.h"
#include "server/session/sessions.h"

#include <QUrl>

namespace qbp::server::rpc {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;
using namespace qbp::server::run;

using rtl::wire::ERemoteError;
using rtl::wire::FaultKind;
using rtl::wire::faultStatus;

namespace {

// Decodes as UTF-8, which is what protobuf string fields hold.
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
    // The first colon ends the scheme; later ones belong to the address or the port. Text with no
    // colon is returned whole.
    const qsizetype colon = p.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return p;
    const QString scheme = p.left(colon);
    QString rest = p.mid(colon + 1);
    // The address itself contains colons, so the brackets mark its end, not the last colon. If the
    // closing bracket is missing, the rest is returned uncut.
    if (scheme == QLatin1String("ipv6") && rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        return close > 0 ? rest.mid(1, close - 1) : rest;
    }
    if (scheme == QLatin1String("ipv4")) {
        // The last colon precedes the port. With none, or with nothing before it, the rest is kept
        // as it is.
        const qsizetype port = rest.lastIndexOf(QLatin1Char(':'));
        return port > 0 ? rest.left(port) : rest;
    }
    // Other schemes keep their prefix and are cut to 80 characters.
    return p.left(80);
}

// A missing key gives an empty credential, not an error; what that means is left to the session
// store and to admission. The value is not null-terminated, so its length is passed along. It is
// cut at 128 characters, so an issued credential has to fit in that to come back whole.
QString credentialOf(const grpc::ServerContextBase &context)
{
    const auto &meta = context.client_metadata();
    auto it = meta.find(CredentialKey);
    if (it == meta.end())
        return {};
    return QString::fromLatin1(it->second.data(), qsizetype(it->second.size())).left(128);
}

// Messages quote client text in pieces already cut; this bounds the whole.
QString bounded(const QString &message)
{
    // 1000 characters pass unchanged; 1001 become the first 1000 plus an ellipsis.
    constexpr int Limit = 1000;
    return message.size() <= Limit ? message : message.left(Limit) + QChar(0x2026);
}

} // namespace

// databaseCheck must hold a callable: guarded invokes it ahead of every body, and an empty
// std::function would throw there and end each call with an internal fault.
Service::Service(Database &db, const ServerSettings &settings, std::atomic<bool> &stopping, SessionStore &sessions,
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

// Runs a body and maps how it ends to a gRPC status. The handlers are tried in order, so the
// particular types must stay above the general ones: bad_alloc is a std::exception and would
// otherwise be reported as an internal error. Database errors pass through logDatabaseFailure, and
// its return value is what the client reads. For an unexpected std::exception the detail goes to
// the log and the client gets a fixed text.
template <typename F>
grpc::Status Service::guarded(F &&body)
{
    try {
        // Inside the try, so a failing check also reaches the client as a status.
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

// Used while the call object is being built, before the session is loaded, so only the credential
// and the address are available to identify the caller.
Caller Service::callerOf(const grpc::ServerContextBase &context) const
{
    return m_admission.identify(credentialOf(context), peerAddress(context.peer()));
}

// Finds the session by handle and credential together. For a logged-in session it also tells
// admission whose credential this is, so that callerOf can draw on it in later calls. A session
// that has not logged in is returned too; refusing it is up to the caller.
Instance Service::load(const grpc::ServerContextBase &context, const QString &handle)
{
    const QString credential = credentialOf(context);
    Instance instance = m_sessions.load(handle, credential);
    if (instance.loggedIn)
        m_admission.remember(credential, instance.user, instance.session);
    return instance;
}

// Shared by Fetch and FetchParts, which differ only in the sink they pass. The login test comes
// before the parameters are decoded, so a caller without a session costs no decoding.
void Service::fetch(grpc::ServerContextBase &context, const qbp::rpc::FetchRequest &request, PacketSink &out)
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
    // The context is built from the local instance, so it must not be used after this function
    // returns.
    CallContext ctx{m_db, m_settings, instance, m_stopping, &m_sessions, peerAddress(context.peer())};
    fetchProvider(ctx, provider, lines, params, out);
}

// There is no session yet, so the caller is described by address alone, with no user and session
// 0.
grpc::ServerUnaryReactor *Service::Open(grpc::CallbackServerContext *context, const qbp::rpc::OpenRequest *request,
                                        qbp::rpc::OpenReply *reply)
{
    auto *call = new UnaryCall(m_serving, context, Caller{peerAddress(context->peer()), {}, 0});
    // The body may run after this function has returned, so the pointers are captured by value;
    // request, reply and context belong to gRPC and last until the call finishes. The inner lambda
    // can capture by reference because guarded runs it at once.
    call->serve(QStringLiteral("la conexión a %1").arg(clip(qs(request->program_id()), 80)), [=, this] {
        return guarded([&] {
            const QString classId = qs(request->class_id()).trimmed();
            const QString programId = qs(request->program_id()).trimmed();
            // Both identifiers must match, ignoring case and, in the request, surrounding spaces.
            auto matches = [&](const Identity &id) {
                return id.classId.compare(classId, Qt::CaseInsensitive) == 0
                       && id.programId.compare(programId, Qt::CaseInsensitive) == 0;
            };
            Instance instance;
            instance.peer = peerAddress(context->peer());
            // The classic identity is tried first and wins if both are configured alike. It does
            // not look at the token.
            if (matches(m_settings.classic)) {
                instance.alternative = false;
            } else if (matches(m_settings.alternative)) {
                const QString token = qs(request->public_key_token()).trimmed();
                // The token is compared only when one is configured; then a different or missing
                // one raises BadToken.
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
            // The handle is the whole reply. The client sends it back as the instance of its later
            // requests.
            reply->set_instance(m_sessions.open(instance).toStdString());
        });
    });
    return call;
}

grpc::ServerUnaryReactor *Service::Close(grpc::CallbackServerContext *context, const qbp::rpc::CloseRequest *request,
                                         qbp::rpc::CloseReply *)
{
    auto *call = new UnaryCall(m_serving, context, callerOf(*context));
    call->serve(QStringLiteral("el cierre de la conexión"), [=, this] {
        return guarded([&] {
            const QString credential = credentialOf(*context);
            // The session is closed first: if that throws, forget is not reached and admission
            // keeps its entry.
            m_sessions.close(qs(request->instance()), credential);
            m_admission.forget(credential);
        });
    });
    return call;
}

grpc::ServerUnaryReactor *Service::Call(grpc::CallbackServerContext *context, const qbp::rpc::CallRequest *request,
                                        qbp::rpc::CallReply *reply)
{
    // Copied out of the request here because the constructor, the description and the body all
    // need it. Names are compared with case.
    const QString method = qs(request->method());
    // A run lasts what its loans take; it stops with the server.
    auto *call = new UnaryCall(m_serving, context, callerOf(*context), method != QLatin1String("Procesar"));
    call->serve(QStringLiteral("la llamada a \"%1\"").arg(clip(method, 80)), [=, this] {
        return guarded([&] {
            Instance instance = load(*context, qs(request->instance()));
            // A few methods have to work without a login, so the test depends on the name as well
            // as on the session.
            if (!instance.loggedIn && !allowedBeforeLogin(method))
                throw ERemoteError(FaultKind::NotLoggedIn,
                                   QStringLiteral("Debe iniciar sesión antes de llamar al método \"%1\"").arg(clip(method)));
            QVector<rtl::Variant> args;
            args.reserve(request->args_size());
            for (const auto &a : request->args())
                args.push_back(rtl::wire::decodeVariant(a));
            CallContext ctx{m_db, m_settings, instance, m_stopping, &m_sessions, peerAddress(context->peer())};
            const bool run = method == QLatin1String("Procesar");
            // The start is logged before the call and the end only after it returns; a run that
            // ends in an exception leaves no end line from here.
            if (run)
                logRunStart(instance, args);
            const rtl::Variant result = callMethod(ctx, method, args);
            if (run)
                logRunEnd(instance, args, result);
            // instance is a local copy, so the server names are saved back explicitly.
            if (method == QLatin1String("Set_Appserver"))
                m_sessions.saveServerNames(instance);
            // Looked at after the method has run, and before the reply goes out, since initial
            // metadata cannot be added once it has been sent. Remembering the credential now lets
            // admission know it by the client's next call.
            if (!instance.issuedCredential.isEmpty()) {
                context->AddInitialMetadata(CredentialKey, instance.issuedCredential.toStdString());
                m_admission.remember(instance.issuedCredential, instance.user, instance.session);
            }
            rtl::wire::encodeVariant(result, *reply->mutable_result());
            // Methods write their outputs into args, so all arguments go back after the call, in
            // the order they came.
            for (const rtl::Variant &a : args)
                rtl::wire::encodeVariant(a, *reply->add_args());
        });
    });
    return call;
}

grpc::ServerUnaryReactor *Service::Fetch(grpc::CallbackServerContext *context, const qbp::rpc::FetchRequest *request,
                                         qbp::rpc::FetchReply *reply)
{
    auto *call = new UnaryCall(m_serving, context, callerOf(*context), true, true);
    call->serve(QStringLiteral("la lectura de \"%1\"").arg(clip(qs(request->provider()), 80)), [=, this] {
        return guarded([&] {
            // A sink without a callback gathers the rows into one packet, so the whole result is
            // in memory before the reply is set.
            PacketSink whole;
            fetch(*context, *request, whole);
            const QByteArray packet = whole.take();
            // The size is passed because the packet is binary and may contain zero bytes.
            reply->set_packet(packet.constData(), static_cast<size_t>(packet.size()));
        });
    });
    return call;
}

grpc::ServerWriteReactor<qbp::rpc::FetchReply> *Service::FetchParts(grpc::CallbackServerContext *context,
                                                                    const qbp::rpc::FetchRequest *request)
{
    auto *call = new PartsCall(m_serving, context, callerOf(*context));
    call->serve(QStringLiteral("la lectura de \"%1\"").arg(clip(qs(request->provider()), 80)), [=, this](PartsCall &out) {
        return guarded([&] {
            // This sink hands each packet to the stream as it is filled, with its own row limit
            // for the first part. The status follows the parts, so a failure midway reaches a
            // client that already holds some rows.
            PacketSink parts([&](QByteArray packet) { out.send(packet); }, FirstPartRows, PartRows);
            fetch(*context, *request, parts);
        });
    });
    return call;
}

} // namespace qbp::server::rpc
