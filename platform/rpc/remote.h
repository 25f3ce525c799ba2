#pragma once

#include "platform/core/error.h"
#include "platform/core/variant.h"
#include "platform/rpc/transport.h"
#include "platform/wire/fault.h"
#include "platform/wire/providerparam.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <functional>
#include <memory>

namespace grpc {
class ChannelArguments;
class Channel;
class ClientContext;
class Status;
} // namespace grpc

namespace rtl::rpc {

class CancelToken;

using wire::ERemoteError;
using wire::FaultKind;
using wire::ProviderParam;

// A call that failed before its request left this computer: nothing
// listens at the endpoint, or no connection to it could be made. Another
// replica may take it, whatever the method does.
class ENotSent : public ERemoteError
{
public:
    using ERemoteError::ERemoteError;
};

// Raises the ERemoteError that a failed status stands for (client side);
// `endpoint` names the server in the messages of transport failures.
[[noreturn]] void raiseStatus(const grpc::Status &status, const QString &endpoint);

// The arguments of every client channel: message sizes and keep-alives.
grpc::ChannelArguments channelArguments(KeepAlive keepAlive);
// An insecure channel to "host:port".
std::shared_ptr<grpc::Channel> makeChannel(const QString &endpoint, KeepAlive keepAlive = {});
// Sets the context's deadline `timeout` from now.
void setDeadline(grpc::ClientContext &context, std::chrono::milliseconds timeout);

// One server instance over one channel: open, late-bound calls, provider
// fetches, close. Every call carries a deadline. Not thread-safe: a thread
// that needs the server opens its own session.
class RemoteSession
{
public:
    struct Timeouts
    {
        std::chrono::milliseconds connect{5'000};
        std::chrono::milliseconds call{120'000};
        std::chrono::milliseconds fetch{300'000};
        KeepAlive keepAlive;
    };

    explicit RemoteSession(QString endpoint, Timeouts timeouts);
    RemoteSession(QString endpoint);
    ~RemoteSession();
    RemoteSession(const RemoteSession &) = delete;
    RemoteSession &operator=(const RemoteSession &) = delete;

    const QString &endpoint() const noexcept { return m_endpoint; }
    Timeouts &timeouts() noexcept { return m_timeouts; }
    // Calls made while the token is set can be cancelled from another thread.
    void setCancelToken(std::shared_ptr<CancelToken> token) { m_cancel = std::move(token); }
    // A second token for the calls of one wait (the first stays for the
    // session's life): either cancels them.
    void setWaitToken(std::shared_ptr<CancelToken> token) { m_waitCancel = std::move(token); }

    // Waits for the channel (connect timeout) and opens an instance.
    void open(const QString &classId, const QString &programId, const QString &publicKeyToken, const QString &computerName);
    bool isOpen() const noexcept { return !m_instance.isEmpty(); }
    // Closes the instance; a server that is gone is not an error here.
    void close() noexcept;
    // Carries the open instance over to another replica of the same server
    // (a new channel, the same instance): false when that endpoint does not
    // answer within the connect timeout, and the session stays as it was.
    bool moveTo(const QString &endpoint);

    // Calls a remote method by name. The arguments go by reference: on return
    // each holds what the server left in it. `timeout` 0 takes the default.
    Variant call(const QString &method, QVector<Variant> &args, std::chrono::milliseconds timeout = {});
    // A provider's rows as an XML data packet.
    QByteArray fetch(const QString &provider, const QStringList &commandText, const QVector<ProviderParam> &params);
    // The same rows as complete packets of the next rows, each handed to
    // `part` as it arrives (on this thread); a server without fetches in
    // parts answers one packet, handed on as the only part. `part` may
    // raise to stop the fetch. A failure after some parts raises as fetch().
    using PartHandler = std::function<void(QByteArray)>;
    void fetchParts(const QString &provider, const QStringList &commandText, const QVector<ProviderParam> &params,
                    const PartHandler &part);

private:
    struct Impl;
    QString m_endpoint;
    Timeouts m_timeouts;
    QString m_instance;
    QString m_programId; // as opened: another replica's transport is chosen by it
    std::unique_ptr<Impl> m_impl;
    std::shared_ptr<CancelToken> m_cancel, m_waitCancel;
    bool m_wholeFetchOnly = false; // the server answered that it has no fetch in parts

    void requireOpen() const;
    // Raises ENotSent when the channel cannot be made ready within the
    // connect timeout: the request would not leave this computer.
    void requireReady();
    // false when the server has no fetch in parts (before any part).
    bool streamParts(const QString &provider, const QStringList &commandText, const QVector<ProviderParam> &params,
                     const PartHandler &part);
};

} // namespace rtl::rpc
