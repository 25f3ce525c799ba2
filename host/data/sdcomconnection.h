#pragma once

#include "host/data/providersource.h"
#include "platform/core/variant.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/rpc/transport.h"

namespace rtl::rpc {
class CancelToken;
class RemoteSession;
} // namespace rtl::rpc

class SDCOMConnection;

// The server object of a connection: remote methods called by name.
//   conn.appServer().call("EjecutarSQL", request, dataOut, errorText);
// Arguments go by reference: a non-const rtl::Variant or QString argument
// receives what the server left in it; const ones and temporaries are sent
// only.
class SAppServer
{
public:
    explicit SAppServer(SDCOMConnection &connection) : m_connection(connection) {}

    template <typename... Args>
    rtl::Variant call(const QString &method, Args &&...args);

private:
    static rtl::Variant toVariant(const rtl::Variant &v) { return v; }
    static rtl::Variant toVariant(const QString &v) { return rtl::Variant::fromString(v); }
    template <typename T>
    static rtl::Variant toVariant(const T &v)
    {
        return rtl::Variant(v);
    }
    static void writeBack(rtl::Variant &target, const rtl::Variant &v) { target = v; }
    static void writeBack(QString &target, const rtl::Variant &v) { target = v.toStringOrEmpty(); }
    template <typename T>
    static void writeBack(T &&, const rtl::Variant &)
    {
    } // sent by value

    SDCOMConnection &m_connection;
};

// The host's connection to the application server. It names the server by
// class identifier and program identifier (on two levels: the platform
// connection's ServerGUID and ServerName, and the host's own, which win when
// set), plus the public key token of the alternative server; open() finds
// the endpoint in the server registry of the installation folder, on the
// computer named by ComputerName (the classic server) or on this computer
// when it is empty (the alternative server), and opens one server instance.
// Every call carries a deadline. One connection serves one thread.
class SDCOMConnection : public QObject, public ProviderSource
{
    Q_OBJECT

public:
    explicit SDCOMConnection(QObject *owner = nullptr);
    ~SDCOMConnection() override;

    // ---- identity (changed only while closed)
    const QString &computerName() const noexcept { return m_computerName; }
    void setComputerName(const QString &name);
    const QString &serverGUID() const noexcept { return m_serverGUID; }
    void setServerGUID(const QString &classId);
    const QString &serverName() const noexcept { return m_serverName; }
    void setServerName(const QString &programId);
    // The host connection's own level.
    const QString &sServerGUID() const noexcept { return m_sServerGUID; }
    void setSServerGUID(const QString &classId);
    const QString &sServerName() const noexcept { return m_sServerName; }
    void setSServerName(const QString &programId);
    const QString &publicKeyToken() const noexcept { return m_publicKeyToken; }
    void setPublicKeyToken(const QString &token);

    // The identifiers open() uses: the host level when set, else the platform's.
    QString effectiveClassId() const;
    QString effectiveProgramId() const;

    // ---- state
    bool connected() const noexcept;
    void setConnected(bool on) { on ? open() : close(); }
    // Raises rtl::rpc::ERemoteError with a Spanish message naming the server
    // and the endpoint tried (unregistered, unreachable, refused).
    void open();
    void close() noexcept;
    QString endpoint() const { return m_endpoint; } // the one tried last
    // Every endpoint the registry lists for this server, in the order tried
    // (after open(); the registry may name several replicas).
    const QStringList &endpoints() const noexcept { return m_endpoints; }

    // ---- deadlines (unless set, the host shell's settings, else 5 s, 120 s, 300 s)
    std::chrono::milliseconds connectTimeout() const noexcept { return m_connectTimeout; }
    void setConnectTimeout(std::chrono::milliseconds t) noexcept { m_connectTimeout = t; }
    std::chrono::milliseconds callTimeout() const noexcept { return m_callTimeout; }
    void setCallTimeout(std::chrono::milliseconds t) noexcept { m_callTimeout = t; }
    std::chrono::milliseconds fetchTimeout() const noexcept { return m_fetchTimeout; }
    void setFetchTimeout(std::chrono::milliseconds t) noexcept { m_fetchTimeout = t; }
    // How soon a server that stopped answering is noticed (the channel's
    // keep-alive pings); set before open().
    rtl::rpc::KeepAlive keepAlive() const noexcept { return m_keepAlive; }
    void setKeepAlive(rtl::rpc::KeepAlive k) noexcept { m_keepAlive = k; }
    // A longer deadline for one method ("Procesar" runs for as long as its
    // loans take; 12 hours unless set).
    void setMethodTimeout(const QString &method, std::chrono::milliseconds t) { m_methodTimeouts.insert(method, t); }

    // Every call of this connection can be cancelled through the token, from
    // another thread; set it before open().
    void setCancelToken(std::shared_ptr<rtl::rpc::CancelToken> token) { m_cancel = std::move(token); }

    // ---- the server object
    SAppServer &appServer() { return m_appServer; }
    // Calls a remote method by name; `args` are updated in place. Opens the
    // connection first when it is closed. On the interface thread the call
    // runs on a thread of its own while the window handles its events and,
    // after a moment, says that it waits, with a button that gives the call
    // up (ERemoteError, FaultKind::Cancelled).
    rtl::Variant callMethod(const QString &name, QVector<rtl::Variant> &args);

    // ProviderSource: a provider's rows through this connection.
    QByteArray fetchPacket(const QString &providerName, const QString &commandText, const QVector<rtl::Param> &params) override;
    // The remote call alone runs as the work; opening happens here.
    std::function<QByteArray()> fetchPacketWork(const QString &providerName, const QString &commandText,
                                                const QVector<rtl::Param> &params) override;
    // In parts as the server sends them (one part from a server without
    // fetches in parts).
    std::function<void(const PacketPart &)> fetchPartsWork(const QString &providerName, const QString &commandText,
                                                           const QVector<rtl::Param> &params) override;
    std::function<void(const PacketPart &)> fetchPartsWork(const QString &providerName, const QString &commandText,
                                                           const QVector<rtl::Param> &params,
                                                           std::function<void()> &cancel) override;

signals:
    void afterConnect();
    void afterDisconnect();

private:
    void requireClosed(const char *what) const;
    void setWhileClosed(QString &field, const QString &value, const char *what);
    // open() without the signal: true when it opened the session.
    bool connectSession();
    // Runs `work` with the session to itself: on the interface thread as
    // callMethod says, elsewhere at once.
    template <typename Work>
    auto waited(Work &&work) -> decltype(work());
    QString resolveEndpoint(const QString &classId, const QString &programId) const;
    QString endpointFor(const QString &entry, bool several, const QString &registry, const QString &programId) const;
    QStringList resolveEndpoints(const QString &classId, const QString &programId) const;
    // After a lost connection: the open instance moves to the next replica
    // that answers; false when none does (or there is no other).
    bool failOver();
    void prepareFetch(); // opens, with the fetch deadline set (the session held)
    template <typename Call>
    auto withFailover(const QString &method, bool repeatable, Call &&call) -> decltype(call());

    QString m_computerName, m_serverGUID, m_serverName, m_sServerGUID, m_sServerName, m_publicKeyToken;
    QString m_endpoint;
    QStringList m_endpoints;
    std::chrono::milliseconds m_connectTimeout{5'000};
    std::chrono::milliseconds m_callTimeout{120'000};
    std::chrono::milliseconds m_fetchTimeout{300'000};
    QHash<QString, std::chrono::milliseconds> m_methodTimeouts;
    rtl::rpc::KeepAlive m_keepAlive;
    std::unique_ptr<rtl::rpc::RemoteSession> m_session;
    std::shared_ptr<rtl::rpc::CancelToken> m_cancel;
    // One call at a time on the session, whichever thread makes it; the
    // token of the wait that holds it.
    std::mutex m_callLock, m_tokenLock;
    std::shared_ptr<rtl::rpc::CancelToken> m_waitToken;
    void keepWaitToken(std::shared_ptr<rtl::rpc::CancelToken> token);
    // At the end of a call: no wait's token, on the connection nor its session.
    struct WaitTokenRelease
    {
        SDCOMConnection &c;
        ~WaitTokenRelease();
    };
    SAppServer m_appServer{*this};
};

template <typename... Args>
rtl::Variant SAppServer::call(const QString &method, Args &&...args)
{
    QVector<rtl::Variant> values{toVariant(args)...};
    const rtl::Variant result = m_connection.callMethod(method, values);
    [[maybe_unused]] int i = 0;
    (writeBack(std::forward<Args>(args), values.at(i++)), ...);
    return result;
}
