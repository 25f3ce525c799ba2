#include "platform/rpc/remote.h"

#include "platform/rpc/errortext.h"
#include "platform/rpc/failover.h"
#include "platform/rpc/tlsprobe.h"
#include "platform/rpc/transport.h"
#include "platform/wire/grpclog.h"
#include "platform/wire/variantcodec.h"
#include "proto/qbp.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <QDebug>

#include <algorithm>

namespace rtl::rpc {

using wire::decodeVariant;
using wire::encodeVariant;

namespace {

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// The tokens that may cancel a session's calls: the session's own and the
// current wait's.
struct Tokens
{
    const CancelToken *own = nullptr;
    const CancelToken *wait = nullptr;
    bool cancelled() const { return (own && own->cancelled()) || (wait && wait->cancelled()); }
};

// Waits for the channel in short steps, so that a cancelled wait ends soon;
// false at the deadline or as soon as the endpoint refuses or cannot be
// reached (the next replica need not wait). Raises the cancellation.
bool connectWithin(grpc::Channel &channel, std::chrono::system_clock::time_point deadline, Tokens cancel)
{
    for (;;) {
        if (cancel.cancelled())
            raiseCancelled();
        const auto step = std::min(deadline, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
        if (waitUntilReady(channel, step))
            return true;
        if (std::chrono::system_clock::now() >= deadline || channel.GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE)
            return false;
    }
}

// Whether the channel is ready for a call, within the connect timeout. A
// channel that lost its server backs off between attempts to reach it
// again, and fails every call at once until the next attempt, which may be
// many seconds away; it tries again now, so a restarted server answers the
// user's next click.
bool readyWithin(grpc::Channel &channel, std::chrono::milliseconds connectTimeout, Tokens cancel)
{
    const auto now = std::chrono::system_clock::now();
    const auto deadline = now + connectTimeout;
    grpc_connectivity_state state = channel.GetState(true);
    // An idle channel reads its socket only now and then: one that looks
    // ready may have lost its server already. A short watch reads what is
    // pending (a closed connection), so that the call is not written on it.
    if (state == GRPC_CHANNEL_READY && !channel.WaitForStateChange(state, now + std::chrono::milliseconds(2)))
        return true;
    state = channel.GetState(true);
    if (state == GRPC_CHANNEL_READY)
        return true;
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
        grpc::experimental::ChannelResetConnectionBackoff(&channel);
        // The reset takes effect on gRPC's own threads: let the attempt start.
        channel.WaitForStateChange(GRPC_CHANNEL_TRANSIENT_FAILURE,
                                   now + std::min(connectTimeout, std::chrono::milliseconds(200)));
    }
    return connectWithin(channel, deadline, cancel);
}

// A connection that fails over TLS may be a certificate that is not trusted.
// The authority's file is the log's to name, not the user's message.
QString tlsHint(const TransportSecurity &security, const QString &endpoint)
{
    if (!security.tls)
        return {};
    if (!security.authorityFile.isEmpty())
        qCWarning(rpcLog, "No TLS connection to %s; the server's certificate must be signed by the authority in %s",
                  qUtf8Printable(endpoint), qUtf8Printable(security.authorityFile));
    return QStringLiteral(" La conexión es cifrada: el certificado del servidor debe estar firmado por %1 y nombrar a %2.")
        .arg(security.authorityFile.isEmpty() ? QStringLiteral("una autoridad de confianza del sistema")
                                              : QStringLiteral("la autoridad configurada"),
             endpointHost(endpoint));
}

} // namespace

void raiseStatus(const grpc::Status &status, const QString &endpoint)
{
    qbp::rpc::Fault fault;
    if (!status.error_details().empty() && fault.ParseFromString(status.error_details()))
        throw ERemoteError(static_cast<FaultKind>(fault.kind()), qs(fault.message()));
    // The transport's own text is English and technical: the user reads ours.
    const QString text = TextoFalloTransporte(int(status.error_code()), endpoint);
    switch (status.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
        // The channel found no connection to put the call on, or the system
        // refused to write it on one already closed (EPIPE): never sent.
        if (status.error_message().find("failed to connect to all addresses") != std::string::npos
            || status.error_message() == "Broken pipe")
            throw ENotSent(FaultKind::Unreachable, text);
        throw ERemoteError(FaultKind::Unreachable, text);
    case grpc::StatusCode::DEADLINE_EXCEEDED: throw ERemoteError(FaultKind::Timeout, text);
    case grpc::StatusCode::CANCELLED: throw ERemoteError(FaultKind::Cancelled, text);
    case grpc::StatusCode::UNKNOWN:
    case grpc::StatusCode::INTERNAL:
        if (!status.error_message().empty())
            throw ERemoteError(
                FaultKind::Internal,
                QStringLiteral("Error del servidor de aplicaciones en %1: %2").arg(endpoint, qs(status.error_message())));
        [[fallthrough]];
    default: throw ERemoteError(FaultKind::Internal, text);
    }
}

grpc::ChannelArguments channelArguments(KeepAlive keepAlive)
{
    rtl::wire::quietGrpcLog(); // the user reads our message, not gRPC's own lines
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(512 * 1024 * 1024);
    args.SetMaxSendMessageSize(64 * 1024 * 1024);
    // Pings while idle and during a long call that sends nothing (a run),
    // with no limit on pings without data: a stopped server is noticed.
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, int(keepAlive.time.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, int(keepAlive.timeout.count()));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    return args;
}

std::shared_ptr<grpc::Channel> makeChannel(const QString &endpoint, KeepAlive keepAlive)
{
    return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::InsecureChannelCredentials(), channelArguments(keepAlive));
}

void setDeadline(grpc::ClientContext &context, std::chrono::milliseconds timeout)
{
    // The deadline is a fixed moment, so whatever runs before the call uses it up. If call() has
    // 120 s and spends 3 s reconnecting a failed channel, 117 s remain for the server.
    context.set_deadline(std::chrono::system_clock::now() + timeout);
}

// The metadata key of the session credential: the server sends it with the
// reply to a successful login, the client sends it with every later call.
constexpr char CredentialKey[] = "qbp-credencial";

// The credential belongs to the instance and not to the channel: moveTo() replaces channel and
// stub but leaves it, while close() clears all three.
struct RemoteSession::Impl
{
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<qbp::rpc::AppServer::Stub> stub;
    std::string credential;

    void present(grpc::ClientContext &context) const
    {
        if (!credential.empty())
            context.AddMetadata(CredentialKey, credential);
    }
    void keepIssued(const grpc::ClientContext &context)
    {
        // The server's initial metadata may be read only once it has arrived, which is certain
        // after a unary call has succeeded.
        const auto &meta = context.GetServerInitialMetadata();
        auto it = meta.find(CredentialKey);
        // The value is a view into the context without a terminating zero, so it is copied by its
        // length. A reply without the key leaves the present credential in place.
        if (it != meta.end())
            credential.assign(it->second.data(), it->second.size());
    }
};

RemoteSession::RemoteSession(QString endpoint, Timeouts timeouts)
    : m_endpoint(std::move(endpoint)), m_timeouts(timeouts), m_impl(std::make_unique<Impl>())
{
}

RemoteSession::RemoteSession(QString endpoint) : RemoteSession(std::move(endpoint), Timeouts{}) {}

RemoteSession::~RemoteSession()
{
    close();
}

void RemoteSession::open(const QString &classId, const QString &programId, const QString &publicKeyToken,
                         const QString &computerName)
{
    close();
    m_programId = programId;
    const TransportSecurity security = transportFor(programId, m_endpoint);
    m_impl->channel = makeSecureChannel(m_endpoint, security, m_timeouts.keepAlive);
    const auto deadline = std::chrono::system_clock::now() + m_timeouts.connect;
    if (!connectWithin(*m_impl->channel, deadline, {m_cancel.get(), m_waitCancel.get()})) {
        m_impl->channel.reset();
        // A server that answers but not as this computer expects is not "down".
        const QString mismatch = transportMismatch(m_endpoint, security);
        throw ERemoteError(FaultKind::Unreachable,
                           (mismatch.isEmpty() ? TextoServidorNoDisponible() : mismatch) + tlsHint(security, m_endpoint));
    }
    m_impl->stub = qbp::rpc::AppServer::NewStub(m_impl->channel);

    qbp::rpc::OpenRequest request;
    request.set_class_id(classId.toStdString());
    request.set_program_id(programId.toStdString());
    request.set_public_key_token(publicKeyToken.toStdString());
    request.set_computer_name(computerName.toStdString());
    qbp::rpc::OpenReply reply;
    grpc::ClientContext context;
    setDeadline(context, m_timeouts.connect);
    grpc::Status status;
    try {
        CancelToken::Scope scope(m_cancel, context), waitScope(m_waitCancel, context);
        status = m_impl->stub->Open(&context, request, &reply);
    } catch (...) {
        m_impl->stub.reset();
        m_impl->channel.reset();
        throw;
    }
    if (!status.ok()) {
        m_impl->stub.reset();
        m_impl->channel.reset();
        qbp::rpc::Fault fault;
        if (!status.error_details().empty() && fault.ParseFromString(status.error_details()))
            throw ERemoteError(static_cast<FaultKind>(fault.kind()), qs(fault.message()));
        throw ERemoteError(status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED ? FaultKind::Timeout
                           : status.error_code() == grpc::StatusCode::CANCELLED       ? FaultKind::Cancelled
                                                                                      : FaultKind::Unreachable,
                           TextoFalloTransporte(int(status.error_code()), m_endpoint));
    }
    m_instance = qs(reply.instance());
}

void RemoteSession::close() noexcept
{
    // A second close, such as the destructor's after an explicit one, finds no instance and sends
    // nothing.
    if (!m_instance.isEmpty() && m_impl->stub) {
        qbp::rpc::CloseRequest request;
        request.set_instance(m_instance.toStdString());
        qbp::rpc::CloseReply reply;
        // This context is not registered with the cancel token: a cancelled token would make Scope
        // raise inside a noexcept function and keep the instance from being given up. The deadline
        // bounds the wait instead.
        grpc::ClientContext context;
        setDeadline(context, m_timeouts.connect);
        m_impl->present(context);
        m_impl->stub->Close(&context, request, &reply); // a server that is gone drops the instance anyway
    }
    m_instance.clear();
    m_impl->credential.clear();
    m_impl->stub.reset();
    m_impl->channel.reset();
}

bool RemoteSession::moveTo(const QString &endpoint)
{
    requireOpen();
    // The same transport as open() chose: the replica's entry in the registry.
    auto channel = makeSecureChannel(endpoint, transportFor(m_programId, endpoint), m_timeouts.keepAlive);
    if (!connectWithin(*channel, std::chrono::system_clock::now() + m_timeouts.connect, {m_cancel.get(), m_waitCancel.get()}))
        return false;
    m_impl->channel = std::move(channel);
    m_impl->stub = qbp::rpc::AppServer::NewStub(m_impl->channel);
    m_endpoint = endpoint;
    return true;
}

void RemoteSession::requireOpen() const
{
    if (m_instance.isEmpty())
        throw ERemoteError(FaultKind::UnknownInstance,
                           QStringLiteral("La conexión con el servidor de aplicaciones no está abierta"));
}

void RemoteSession::requireReady()
{
    if (!readyWithin(*m_impl->channel, m_timeouts.connect, {m_cancel.get(), m_waitCancel.get()}))
        throw ENotSent(FaultKind::Unreachable, TextoFalloTransporte(int(grpc::StatusCode::UNAVAILABLE), m_endpoint));
}

Variant RemoteSession::call(const QString &method, QVector<Variant> &args, std::chrono::milliseconds timeout)
{
    requireOpen();
    qbp::rpc::CallRequest request;
    request.set_instance(m_instance.toStdString());
    request.set_method(method.toStdString());
    for (const Variant &arg : args)
        encodeVariant(arg, *request.add_args());
    qbp::rpc::CallReply reply;
    grpc::ClientContext context;
    setDeadline(context, timeout.count() > 0 ? timeout : m_timeouts.call);
    m_impl->present(context);
    requireReady();
    CancelToken::Scope scope(m_cancel, context), waitScope(m_waitCancel, context);
    const grpc::Status status = m_impl->stub->Call(&context, request, &reply);
    if (!status.ok())
        raiseStatus(status, m_endpoint);
    m_impl->keepIssued(context);
    // The server hands every argument back; keep ours where it sent fewer.
    for (int i = 0; i < reply.args_size() && i < args.size(); ++i)
        args[i] = decodeVariant(reply.args(i));
    return decodeVariant(reply.result());
}

namespace {

// Shared by the whole fetch and the one in parts, so that falling back from one to the other asks
// for the same rows.
qbp::rpc::FetchRequest fetchRequest(const QString &instance, const QString &provider, const QStringList &commandText,
                                    const QVector<ProviderParam> &params)
{
    qbp::rpc::FetchRequest request;
    request.set_instance(instance.toStdString());
    request.set_provider(provider.toStdString());
    for (const QString &line : commandText)
        request.add_command_text(line.toStdString());
    for (const ProviderParam &param : params) {
        auto *p = request.add_params();
        p->set_name(param.name.toStdString());
        p->set_data_type(param.dataType);
        p->set_direction(param.direction);
        encodeVariant(param.value, *p->mutable_value());
    }
    return request;
}

QByteArray packetOf(const qbp::rpc::FetchReply &reply)
{
    // The bytes are copied by length, so the packet may contain zeros and stays valid when
    // streamParts() clears the reply.
    return QByteArray(reply.packet().data(), static_cast<qsizetype>(reply.packet().size()));
}

} // namespace

QByteArray RemoteSession::fetch(const QString &provider, const QStringList &commandText, const QVector<ProviderParam> &params)
{
    requireOpen();
    const qbp::rpc::FetchRequest request = fetchRequest(m_instance, provider, commandText, params);
    qbp::rpc::FetchReply reply;
    grpc::ClientContext context;
    setDeadline(context, m_timeouts.fetch);
    m_impl->present(context);
    requireReady();
    CancelToken::Scope scope(m_cancel, context), waitScope(m_waitCancel, context);
    const grpc::Status status = m_impl->stub->Fetch(&context, request, &reply);
    if (!status.ok())
        raiseStatus(status, m_endpoint);
    return packetOf(reply);
}

void RemoteSession::fetchParts(const QString &provider, const QStringList &commandText, const QVector<ProviderParam> &params,
                               const PartHandler &part)
{
    if (!m_wholeFetchOnly && streamParts(provider, commandText, params, part))
        return;
    // An older server: the whole packet, as the only part.
    m_wholeFetchOnly = true;
    part(fetch(provider, commandText, params));
}

bool RemoteSession::streamParts(const QString &provider, const QStringList &commandText, const QVector<ProviderParam> &params,
                                const PartHandler &part)
{
    requireOpen();
    const qbp::rpc::FetchRequest request = fetchRequest(m_instance, provider, commandText, params);
    grpc::ClientContext context;
    setDeadline(context, m_timeouts.fetch);
    m_impl->present(context);
    requireReady();
    CancelToken::Scope scope(m_cancel, context), waitScope(m_waitCancel, context);
    std::unique_ptr<grpc::ClientReader<qbp::rpc::FetchReply>> reader = m_impl->stub->FetchParts(&context, request);
    qbp::rpc::FetchReply reply;
    bool received = false;
    try {
        while (reader->Read(&reply)) {
            received = true;
            QByteArray packet = packetOf(reply);
            reply.Clear();
            part(std::move(packet));
        }
    } catch (...) {
        // The handler stopped the fetch: so does the server, with the call.
        context.TryCancel();
        reader->Finish();
        throw;
    }
    const grpc::Status status = reader->Finish();
    if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && !received)
        return false;
    if (!status.ok())
        raiseStatus(status, m_endpoint);
    return true;
}

} // namespace rtl::rpc
