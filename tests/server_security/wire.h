/*
 * Starts a server child from freshly written settings and talks to it through the generated gRPC
 * stub. A call method builds its request, puts a deadline on a new context, adds the credential as
 * metadata if it takes one, and blocks until the server has answered. answer() then turns the gRPC
 * status into an Answer, to which the method adds what the reply carried, so a refusal comes back
 * as a value to compare. holdParts() and drain() split one streamed fetch in two, so a test can
 * act while the stream is open.
 */
#pragma once

// The real qbp-server program on a test's installation folder, and a client
// that speaks the wire contract directly (as an attacker would).

#include "platform/core/variant.h"
#include "platform/rpc/remote.h"
#include "platform/wire/variantcodec.h"
#include "proto/qbp.grpc.pb.h"
#include "support/serverprocess.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <QFile>
#include <QMap>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace qbptest {

// The server started on a new settings file `iniName` in `home` made of
// "Section/Key" values.
inline std::unique_ptr<ServerProcess> startServer(const QString &home, const QMap<QString, QVariant> &settings,
                                                  const QString &iniName = QStringLiteral("servidor.ini"))
{
    // The settings are on disk before the child starts, because it gets their path on its command
    // line. The server returned is started but may not listen yet: port() stays 0 until
    // waitListening() has succeeded.
    const QString file = home + QLatin1Char('/') + iniName;
    ServerProcess::writeSettings(file, settings);
    return ServerProcess::started(home, {QStringLiteral("--settings"), file});
}

// What the server answered.
struct Answer
{
    // ok() looks at this alone; a fault decoded from the status details fills `fault` and
    // `message` but leaves the code as gRPC gave it.
    grpc::StatusCode code = grpc::StatusCode::OK;
    rtl::rpc::FaultKind fault = rtl::rpc::FaultKind::Unspecified;
    QString message;     // the fault's message (or the status message)
    QString instance;    // Open
    rtl::Variant result; // Call
    QVector<rtl::Variant> args;
    QByteArray packet;         // Fetch
    QVector<QByteArray> parts; // FetchParts, in order
    std::string credential;    // sent with a successful login
    std::string replyBytes;    // the serialised reply, to look inside
    bool ok() const { return code == grpc::StatusCode::OK; }
};

// A client of the wire contract, over TLS (trusting `authority`, checking
// `hostName`) or plaintext.
class Wire
{
public:
    // `smallWindow`: the transport takes in little more than is read, as a
    // reader that stops would.
    Wire(const QString &host, int port, const QString &authority, const QString &hostName = {}, bool smallWindow = false)
        : m_target(QStringLiteral("%1:%2").arg(host).arg(port).toStdString())
    {
        grpc::ChannelArguments args;
        // A connection of its own, as another client's would be.
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        // The bandwidth probe lets gRPC enlarge the flow-control window on a fast link. With it
        // off the window stays near the 64 KiB set here, so the sender is held back soon after the
        // reader stops.
        if (smallWindow) {
            args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
            args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 64 * 1024);
        }
        // gRPC refuses received messages over 4 MiB by default; without this a large packet would
        // fail in the client itself with RESOURCE_EXHAUSTED.
        args.SetMaxReceiveMessageSize(512 * 1024 * 1024);
        args.SetMaxSendMessageSize(256 * 1024 * 1024);
        std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
        if (!authority.isEmpty()) {
            grpc::SslCredentialsOptions options;
            QFile f(authority);
            if (f.open(QIODevice::ReadOnly))
                options.pem_root_certs = f.readAll().toStdString();
            creds = grpc::SslCredentials(options);
            if (!hostName.isEmpty())
                args.SetSslTargetNameOverride(hostName.toStdString());
        }
        // Creating a channel does not connect it. The first call or connects() does, so a wrong
        // port or a refused certificate shows there and not in the constructor.
        m_channel = grpc::CreateCustomChannel(m_target, creds, args);
        m_stub = qbp::rpc::AppServer::NewStub(m_channel);
    }

    // Calls fail at once when the connection fails: for the channels that
    // are to be refused.
    void failFast() { m_waitForReady = false; }

    // Asks the channel to connect and waits until it is ready, TLS handshake included. Failed
    // attempts are retried within `ms`, so false normally comes only after the whole time has
    // passed.
    bool connects(int ms = 5000)
    {
        return m_channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
    }

    // Sends no credential. The `instance` of the answer is what call(), fetch(), fetchParts(),
    // holdParts() and close() take as their first argument.
    Answer open(const QString &classId, const QString &programId, const QString &token = {})
    {
        qbp::rpc::OpenRequest req;
        req.set_class_id(classId.toStdString());
        req.set_program_id(programId.toStdString());
        req.set_public_key_token(token.toStdString());
        req.set_computer_name("127.0.0.1");
        qbp::rpc::OpenReply reply;
        grpc::ClientContext ctx;
        deadline(ctx);
        Answer a = answer(m_stub->Open(&ctx, req, &reply));
        a.instance = QString::fromStdString(reply.instance());
        return a;
    }

    // A credential the server hands out is returned in the Answer and not kept here: the caller
    // passes it to each later call, which lets one Wire speak for several logins or for none.
    Answer call(const QString &instance, const QString &method, const QVector<rtl::Variant> &args,
                const std::string &credential = {}, int timeoutMs = 60'000)
    {
        qbp::rpc::CallRequest req;
        req.set_instance(instance.toStdString());
        req.set_method(method.toStdString());
        for (const rtl::Variant &v : args)
            rtl::wire::encodeVariant(v, *req.add_args());
        qbp::rpc::CallReply reply;
        grpc::ClientContext ctx;
        deadline(ctx, timeoutMs);
        if (!credential.empty())
            ctx.AddMetadata("qbp-credencial", credential);
        Answer a = answer(m_stub->Call(&ctx, req, &reply));
        // Only a successful reply is decoded; after a failure `result`, `args` and `credential`
        // keep their defaults.
        if (a.ok()) {
            a.result = rtl::wire::decodeVariant(reply.result());
            for (const auto &v : reply.args())
                a.args.push_back(rtl::wire::decodeVariant(v));
            // Serialised anew from the parsed message, so it shows the reply's content, not
            // necessarily the exact bytes that were on the wire.
            a.replyBytes = reply.SerializeAsString();
            const auto &meta = ctx.GetServerInitialMetadata();
            // The values found are views into memory owned by ctx, without a promised end marker,
            // so the credential is copied by length before ctx goes out of scope.
            auto it = meta.find("qbp-credencial");
            if (it != meta.end())
                a.credential.assign(it->second.data(), it->second.size());
        }
        return a;
    }

    Answer fetch(const QString &instance, const QString &provider, const QVector<rtl::rpc::ProviderParam> &params,
                 const std::string &credential = {}, const QStringList &commandText = {})
    {
        const qbp::rpc::FetchRequest req = fetchRequest(instance, provider, params, commandText);
        qbp::rpc::FetchReply reply;
        grpc::ClientContext ctx;
        deadline(ctx);
        if (!credential.empty())
            ctx.AddMetadata("qbp-credencial", credential);
        // The packet is taken without looking at the status, so check ok() before reading an empty
        // packet as an empty result.
        Answer a = answer(m_stub->Fetch(&ctx, req, &reply));
        a.packet = QByteArray::fromStdString(reply.packet());
        return a;
    }

    Answer fetchParts(const QString &instance, const QString &provider, const QVector<rtl::rpc::ProviderParam> &params,
                      const std::string &credential = {})
    {
        const qbp::rpc::FetchRequest req = fetchRequest(instance, provider, params);
        grpc::ClientContext ctx;
        deadline(ctx);
        if (!credential.empty())
            ctx.AddMetadata("qbp-credencial", credential);
        auto reader = m_stub->FetchParts(&ctx, req);
        QVector<QByteArray> parts;
        qbp::rpc::FetchReply reply;
        // Read() returns false at the normal end and on an error alike; only Finish() tells which
        // it was. Parts received before a failure are still returned, next to its code.
        while (reader->Read(&reply))
            parts.push_back(QByteArray::fromStdString(reply.packet()));
        Answer a = answer(reader->Finish());
        a.parts = parts;
        return a;
    }

    // A fetch in parts started, its first part read, the rest never read
    // (until drain()).
    struct HeldStream
    {
        // On the heap so its address holds when the HeldStream is moved, and declared before the
        // reader so it is destroyed after it: the reader uses the context as long as it lives.
        std::unique_ptr<grpc::ClientContext> context;
        std::unique_ptr<grpc::ClientReader<qbp::rpc::FetchReply>> reader;
        QVector<QByteArray> first;
    };
    HeldStream holdParts(const QString &instance, const QString &provider, const QVector<rtl::rpc::ProviderParam> &params,
                         const std::string &credential)
    {
        HeldStream held;
        held.context = std::make_unique<grpc::ClientContext>();
        // The deadline covers the whole stream, including the time the test leaves it unread,
        // hence five minutes instead of the usual 60 s.
        deadline(*held.context, 300'000);
        held.context->AddMetadata("qbp-credencial", credential);
        held.reader = m_stub->FetchParts(held.context.get(), fetchRequest(instance, provider, params));
        // Its first part: the server has taken the stream among its own, so
        // a call made after this one finds it there.
        qbp::rpc::FetchReply reply;
        // If the stream fails before its first part, `first` stays empty and the reason comes out
        // of drain().
        if (held.reader->Read(&reply))
            held.first.push_back(QByteArray::fromStdString(reply.packet()));
        return held;
    }
    // Begins with the part holdParts() already read, so `parts` has the full sequence in order.
    // Finish() may be called once per stream, so drain a HeldStream only once.
    static Answer drain(HeldStream &held)
    {
        Answer a;
        qbp::rpc::FetchReply reply;
        QVector<QByteArray> parts = held.first;
        while (held.reader->Read(&reply))
            parts.push_back(QByteArray::fromStdString(reply.packet()));
        a = answer(held.reader->Finish());
        a.parts = parts;
        return a;
    }

    Answer close(const QString &instance, const std::string &credential = {})
    {
        qbp::rpc::CloseRequest req;
        req.set_instance(instance.toStdString());
        qbp::rpc::CloseReply reply;
        grpc::ClientContext ctx;
        deadline(ctx);
        if (!credential.empty())
            ctx.AddMetadata("qbp-credencial", credential);
        return answer(m_stub->Close(&ctx, req, &reply));
    }

    // Bytes that are no CallRequest at all, sent as one.
    Answer rawCall(const std::string &bytes)
    {
        // The generic stub sends a buffer as it is, without building a message, so the server's
        // own parser meets these bytes. The reply is dropped; only the status is returned.
        grpc::GenericStub generic(m_channel);
        grpc::ClientContext ctx;
        deadline(ctx);
        grpc::Slice slice(bytes);
        grpc::ByteBuffer request(&slice, 1), reply;
        grpc::Status status;
        bool done = false;
        std::mutex lock;
        std::condition_variable cv;
        // The call returns at once and the callback runs on a gRPC thread. ctx, the buffers and
        // the captured locals must outlive it, which the wait below ensures.
        generic.UnaryCall(&ctx, "/qbp.rpc.AppServer/Call", grpc::StubOptions(), &request, &reply, [&](grpc::Status s) {
            std::lock_guard<std::mutex> g(lock);
            status = std::move(s);
            done = true;
            // Notified with the lock still held, so the waiting thread cannot return and destroy
            // cv while it is being used here.
            cv.notify_all();
        });
        std::unique_lock<std::mutex> g(lock);
        // The predicate covers a callback that finished before the wait began, as well as spurious
        // wake-ups.
        cv.wait(g, [&] { return done; });
        return answer(status);
    }

private:
    static qbp::rpc::FetchRequest fetchRequest(const QString &instance, const QString &provider,
                                               const QVector<rtl::rpc::ProviderParam> &params,
                                               const QStringList &commandText = {})
    {
        qbp::rpc::FetchRequest req;
        req.set_instance(instance.toStdString());
        req.set_provider(provider.toStdString());
        for (const QString &line : commandText)
            req.add_command_text(line.toStdString());
        for (const auto &p : params) {
            auto *w = req.add_params();
            w->set_name(p.name.toStdString());
            w->set_data_type(p.dataType);
            w->set_direction(p.direction);
            // mutable_value() creates the value inside the request, so the variant is encoded in
            // place.
            rtl::wire::encodeVariant(p.value, *w->mutable_value());
        }
        return req;
    }
    // A connection that fails once (a busy machine's handshake) is tried
    // again until the deadline, unless the call is to fail fast.
    void deadline(grpc::ClientContext &ctx, int ms = 60'000) const
    {
        // A fixed point in time, counted from here: connecting, retrying and the call itself share
        // the same `ms`.
        ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(ms));
        // On a channel that cannot connect, waiting ends in DEADLINE_EXCEEDED once the time is up;
        // after failFast() the call ends in UNAVAILABLE as soon as the connection fails.
        ctx.set_wait_for_ready(m_waitForReady);
    }
    static Answer answer(const grpc::Status &status)
    {
        Answer a;
        a.code = status.error_code();
        a.message = QString::fromStdString(status.error_message());
        qbp::rpc::Fault fault;
        // The server's faults travel as a serialised Fault in the status details. A status without
        // one, such as a deadline that passed in the client, keeps Unspecified and the plain
        // status message.
        if (!status.error_details().empty() && fault.ParseFromString(status.error_details())) {
            a.fault = static_cast<rtl::rpc::FaultKind>(fault.kind());
            a.message = QString::fromStdString(fault.message());
        }
        return a;
    }
    std::string m_target;
    bool m_waitForReady = true;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<qbp::rpc::AppServer::Stub> m_stub;
};

} // namespace qbptest
