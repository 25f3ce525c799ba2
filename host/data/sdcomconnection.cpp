/*
 * Opens one session to an application server, found in the registry by class and program
 * identifier, and runs remote calls and row fetches over it. Calls and whole-packet fetches pass
 * through waited(), which holds m_callLock and moves the work off the interface thread; fetches in
 * parts take that lock themselves. The session is opened on first use, and after a lost connection
 * failOver() moves it along m_endpoints. m_tokenLock guards only the current wait's token, so
 * close() can cancel a call that still holds m_callLock.
 */
#include "host/data/sdcomconnection.h"

#include "host/session/esperaservidor.h"
#include "platform/rpc/errortext.h"
#include "platform/rpc/failover.h"
#include "platform/rpc/remote.h"
#include "platform/rpc/transport.h"
#include "platform/wire/serverregistry.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>
#include <exception>
#include <optional>

using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

SDCOMConnection::SDCOMConnection(QObject *owner) : QObject(owner)
{
    // callMethod looks a method up here by its exact name, case included; one without an entry
    // passes 0 ms as its own deadline.
    m_methodTimeouts.insert(QStringLiteral("Procesar"), std::chrono::hours(12));
    // The host shell's settings, handed down through the environment.
    using rtl::rpc::millisecondsFromEnvironment;
    // A variable that yields no value leaves the member's initial value, so the connect deadline
    // stays at 5000 ms. Setters called later replace whatever was read here.
    m_connectTimeout = millisecondsFromEnvironment(rtl::rpc::ConnectTimeoutVariable).value_or(m_connectTimeout);
    m_callTimeout = millisecondsFromEnvironment(rtl::rpc::CallTimeoutVariable).value_or(m_callTimeout);
    m_fetchTimeout = millisecondsFromEnvironment(rtl::rpc::FetchTimeoutVariable).value_or(m_fetchTimeout);
    m_keepAlive.time = millisecondsFromEnvironment(rtl::rpc::KeepAliveTimeVariable).value_or(m_keepAlive.time);
    m_keepAlive.timeout = millisecondsFromEnvironment(rtl::rpc::KeepAliveTimeoutVariable).value_or(m_keepAlive.timeout);
}

SDCOMConnection::~SDCOMConnection()
{
    // Waits for m_callLock, so destruction goes on only after a running call has ended.
    close();
}

void SDCOMConnection::requireClosed(const char *what) const
{
    if (connected())
        throw rtl::Exception(QStringLiteral("No se puede cambiar %1 de una conexión abierta").arg(QLatin1String(what)));
}

void SDCOMConnection::setWhileClosed(QString &field, const QString &value, const char *what)
{
    // The check comes before the assignment, so a refused change leaves the field as it was.
    // Setting the same value again on an open connection is refused too.
    requireClosed(what);
    field = value;
}

void SDCOMConnection::setComputerName(const QString &name)
{
    setWhileClosed(m_computerName, name, "el nombre del computador");
}

void SDCOMConnection::setServerGUID(const QString &classId)
{
    setWhileClosed(m_serverGUID, classId, "el identificador de clase");
}

void SDCOMConnection::setServerName(const QString &programId)
{
    setWhileClosed(m_serverName, programId, "el identificador de programa");
}

void SDCOMConnection::setSServerGUID(const QString &classId)
{
    setWhileClosed(m_sServerGUID, classId, "el identificador de clase");
}

void SDCOMConnection::setSServerName(const QString &programId)
{
    setWhileClosed(m_sServerName, programId, "el identificador de programa");
}

void SDCOMConnection::setPublicKeyToken(const QString &token)
{
    setWhileClosed(m_publicKeyToken, token, "el token de clave pública");
}

QString SDCOMConnection::effectiveClassId() const
{
    // Class and program identifiers fall back separately: a host class id with a blank host
    // program id is paired with the platform's program id. A value of spaces alone counts as
    // unset.
    return (m_sServerGUID.trimmed().isEmpty() ? m_serverGUID : m_sServerGUID).trimmed();
}

QString SDCOMConnection::effectiveProgramId() const
{
    return (m_sServerName.trimmed().isEmpty() ? m_serverName : m_sServerName).trimmed();
}

bool SDCOMConnection::connected() const noexcept
{
    return m_session && m_session->isOpen();
}

QString SDCOMConnection::resolveEndpoint(const QString &classId, const QString &programId) const
{
    return resolveEndpoints(classId, programId).constFirst();
}

QString SDCOMConnection::endpointFor(const QString &entry, bool several, const QString &registry, const QString &programId) const
{
    // "host:port" or a port alone. With one endpoint the classic server's
    // host is the computer the connection names, the alternative one is on
    // this computer; replicas listed together keep the hosts they name.
    QString host, port;
    // The last colon splits the entry: "srv:5000" gives host "srv" and port "5000", while "5000"
    // alone leaves the host empty.
    const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        port = entry;
    } else {
        host = entry.left(colon);
        port = entry.mid(colon + 1);
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    // Ports 1 to 65535 pass. "srv:" fails because an empty port is no number, and "srv:65536"
    // fails on the range.
    if (!ok || number <= 0 || number > 65535)
        throw ERemoteError(FaultKind::UnknownServer,
                           QStringLiteral("El registro de servidores %1 tiene una dirección no válida para %2: \"%3\"")
                               .arg(registry, programId, entry));
    const QString computer = m_computerName.trimmed();
    if (!computer.isEmpty() && (!several || host.isEmpty()))
        host = computer;
    else if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    // Built from the parsed number, so "05000" and "5000" give the same text and resolveEndpoints
    // can see them as duplicates.
    return QStringLiteral("%1:%2").arg(host).arg(number);
}

QStringList SDCOMConnection::resolveEndpoints(const QString &classId, const QString &programId) const
{
    const QString registry = rtl::wire::serverRegistryPath();
    const QString entry = rtl::wire::registeredEndpoint(classId, programId, registry);
    const QStringList listed = rtl::rpc::splitEndpoints(entry);
    if (listed.isEmpty())
        throw ERemoteError(
            FaultKind::UnknownServer,
            QStringLiteral("El servidor de aplicaciones %1 %2 no está registrado en %3").arg(programId, classId, registry));
    QStringList endpoints;
    for (const QString &e : listed) {
        // Whether there are several is judged on the raw list, before duplicates are dropped. One
        // invalid entry throws and so rejects the whole list.
        const QString endpoint = endpointFor(e, listed.size() > 1, registry, programId);
        // Duplicates would distort the retry limits, which count m_endpoints. With computer PC1,
        // the entries "5000" and "PC1:5000" end up as one endpoint.
        if (!endpoints.contains(endpoint))
            endpoints << endpoint;
    }
    return endpoints;
}

void SDCOMConnection::open()
{
    // The signal goes out after waited() has released m_callLock, on the caller's thread, so a
    // slot may use the connection at once. An already open connection emits nothing.
    if (waited([this] { return connectSession(); }))
        emit afterConnect();
}

// The caller must hold m_callLock, because this replaces m_endpoints, m_endpoint and m_session.
bool SDCOMConnection::connectSession()
{
    if (connected())
        return false;
    const QString classId = effectiveClassId();
    const QString programId = effectiveProgramId();
    if (classId.isEmpty() || programId.isEmpty())
        throw ERemoteError(
            FaultKind::UnknownServer,
            QStringLiteral("La conexión al servidor de aplicaciones no tiene identificador de clase o de programa"));
    // failOver() builds the same key; the two must stay alike so that an endpoint remembered there
    // is found under the key used here.
    const QString key = classId + QLatin1Char('|') + programId;
    m_endpoints = rtl::rpc::endpointsInOrder(key, resolveEndpoints(classId, programId));
    rtl::rpc::RemoteSession::Timeouts timeouts;
    timeouts.connect = m_connectTimeout;
    timeouts.call = m_callTimeout;
    timeouts.fetch = m_fetchTimeout;
    timeouts.keepAlive = m_keepAlive;
    // Each replica in turn while they cannot be reached; a refusal is the
    // server's answer and ends the attempt.
    for (qsizetype i = 0; i < m_endpoints.size(); ++i) {
        m_endpoint = m_endpoints.at(i);
        // The new session stays local until it has opened, so a failed attempt leaves m_session
        // untouched.
        auto session = std::make_unique<rtl::rpc::RemoteSession>(m_endpoint, timeouts);
        session->setCancelToken(m_cancel);
        // waited() had no session to give its token to when this is the first opening, so the
        // token reaches the new session here and the opening can be cancelled too.
        session->setWaitToken(m_waitToken);
        try {
            session->open(classId, programId, m_publicKeyToken.trimmed(), m_computerName.trimmed());
        } catch (const ERemoteError &e) {
            // A cancellation is passed on unchanged: no further replica is tried and the caller
            // sees the original error.
            if (e.kind() == FaultKind::Cancelled)
                throw;
            // With three endpoints, a lost connection at index 0 or 1 moves on, and at index 2 it
            // is reported.
            if (rtl::rpc::isLostConnection(e) && i + 1 < m_endpoints.size())
                continue;
            const QString where = m_endpoints.size() > 1 ? m_endpoints.join(QStringLiteral(", ")) : m_endpoint;
            // The class id is the log's, not the user's.
            qWarning("qbp: sin conexión con %s %s en %s: %s", qUtf8Printable(programId), qUtf8Printable(classId),
                     qUtf8Printable(where), qUtf8Printable(e.message()));
            throw ERemoteError(e.kind(), QStringLiteral("No se pudo conectar con el servidor de aplicaciones %1 en %2: %3")
                                             .arg(programId, where, e.message()));
        }
        rtl::rpc::rememberEndpoint(key, m_endpoint);
        m_session = std::move(session);
        return true;
    }
    return false;
}

namespace {

bool onInterfaceThread()
{
    // Without an application object the answer is false, and waited() runs the work on the calling
    // thread.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

// Runs the work under m_callLock and hands its result or exception to the caller, whichever thread
// did the work. The lock is not recursive, so the work must not call waited() or close() itself.
template <typename Work>
auto SDCOMConnection::waited(Work &&work) -> decltype(work())
{
    using Result = decltype(work());
    const auto held = [this, &work](std::shared_ptr<rtl::rpc::CancelToken> token) -> Result {
        // On an interface call this lock is taken by the helper thread, so the interface thread
        // goes on handling events even while another call holds the session.
        const std::lock_guard lock(m_callLock);
        keepWaitToken(std::move(token));
        if (m_session)
            m_session->setWaitToken(m_waitToken);
        // Declared after the lock and so destroyed before it: the token is cleared while the
        // session is still held, and cannot wipe the next caller's token.
        const WaitTokenRelease release{*this};
        return work();
    };
    // With a null token close() has nothing to cancel through m_waitToken and waits for the call
    // to end.
    if (!onInterfaceThread())
        return held(nullptr);
    // The call on a thread of its own; this one handles its events.
    auto token = std::make_shared<rtl::rpc::CancelToken>();
    // An optional cannot hold void, so an int takes its place and only marks completion.
    std::optional<std::conditional_t<std::is_void_v<Result>, int, Result>> result;
    std::exception_ptr failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            if constexpr (std::is_void_v<Result>) {
                held(token);
                result.emplace(0);
            } else {
                result.emplace(held(token));
            }
        } catch (...) {
            // An exception must not leave the thread function, so it is kept and rethrown on the
            // waiting thread.
            failure = std::current_exception();
        }
    }));
    thread->start();
    const bool cancelled = EsperarServidor(*thread, [token] { token->cancel(); });
    // The thread uses this frame's locals by reference; it must have finished before result and
    // failure are read or go out of scope.
    thread->wait();
    // After a cancellation any failure is reported as cancelled, but work that finished anyway
    // still returns its result.
    if (cancelled && failure)
        rtl::rpc::raiseCancelled();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*result);
}

bool SDCOMConnection::failOver()
{
    if (!m_session || m_endpoints.size() < 2)
        return false;
    // An endpoint missing from the list gives -1, which is raised to 0. From index 1 of three, the
    // loop tries 2 and then 0, and never the lost one.
    const qsizetype from = qMax<qsizetype>(0, m_endpoints.indexOf(m_session->endpoint()));
    for (qsizetype step = 1; step < m_endpoints.size(); ++step) {
        const QString next = m_endpoints.at((from + step) % m_endpoints.size());
        if (m_session->moveTo(next)) {
            m_endpoint = next;
            rtl::rpc::rememberEndpoint(effectiveClassId() + QLatin1Char('|') + effectiveProgramId(), next);
            return true;
        }
    }
    return false;
}

template <typename Call>
auto SDCOMConnection::withFailover(const QString &method, bool repeatable, Call &&call) -> decltype(call())
{
    // With three endpoints the call runs at most three times; the third loss is rethrown without
    // another move. The conditions below are ordered so that failOver() runs only for a lost
    // connection with attempts left.
    for (qsizetype tried = 1;; ++tried) {
        try {
            return call();
        } catch (const ERemoteError &e) {
            if (!rtl::rpc::isLostConnection(e) || tried >= m_endpoints.size() || !failOver())
                throw;
            // A call that never left this computer never reached the lost
            // server: the next one takes it, whatever it does.
            if (repeatable || dynamic_cast<const rtl::rpc::ENotSent *>(&e))
                continue;
            // Not repeated: the server may have done part of it before the
            // connection broke. The next call goes to the replica that answers.
            QString lost = e.message();
            // The text continues with its own full stop, so a message ending in "..." must not add
            // to it.
            while (lost.endsWith(QLatin1Char('.')))
                lost.chop(1);
            throw ERemoteError(e.kind(), QStringLiteral("%1. \"%2\" no se repitió; la conexión pasa al servidor de "
                                                        "aplicaciones en %3")
                                             .arg(lost, method, m_endpoint));
        }
    }
}

SDCOMConnection::WaitTokenRelease::~WaitTokenRelease()
{
    // Runs under m_callLock. The session is looked up afresh afterwards, since the work may have
    // created it.
    c.keepWaitToken(nullptr);
    if (c.m_session)
        c.m_session->setWaitToken(nullptr);
}

void SDCOMConnection::keepWaitToken(std::shared_ptr<rtl::rpc::CancelToken> token)
{
    const std::lock_guard guard(m_tokenLock);
    m_waitToken = std::move(token);
}

void SDCOMConnection::close() noexcept
{
    // A call in flight for a wait of the interface thread is given up, and
    // ends before the session goes.
    {
        // Cancelling comes before waiting for m_callLock, or the whole call would be sat out. This
        // guard must end first as well: the finishing call needs m_tokenLock to clear its token
        // while it holds m_callLock, and keeping both here would deadlock.
        const std::lock_guard guard(m_tokenLock);
        if (m_waitToken)
            m_waitToken->cancel();
    }
    const std::lock_guard lock(m_callLock);
    // Closing again does nothing and emits no signal.
    if (!m_session)
        return;
    m_session->close();
    m_session.reset();
    emit afterDisconnect();
}

rtl::Variant SDCOMConnection::callMethod(const QString &name, QVector<rtl::Variant> &args)
{
    bool opened = false;
    // The arguments change only when the call returns, on this thread.
    QVector<rtl::Variant> sent = args;
    const rtl::Variant result = waited([&] {
        opened = connectSession();
        // Set on each call, so a deadline changed on an open connection counts from the next call.
        m_session->timeouts().call = m_callTimeout;
        return withFailover(name, rtl::rpc::isRepeatable(name), [&] {
            return m_session->call(name, sent, m_methodTimeouts.value(name, std::chrono::milliseconds{0}));
        });
    });
    if (opened)
        emit afterConnect();
    args = std::move(sent);
    return result;
}

QByteArray SDCOMConnection::fetchPacket(const QString &providerName, const QString &commandText,
                                        const QVector<rtl::Param> &params)
{
    return fetchPacketWork(providerName, commandText, params)();
}

namespace {

// The statement's lines and the parameters, as a fetch sends them.
std::pair<QStringList, QVector<rtl::rpc::ProviderParam>> fetchArguments(const QString &commandText,
                                                                        const QVector<rtl::Param> &params)
{
    // "select 1\r\n\r\n" is sent as the single line "select 1", and an empty text as no lines.
    // Trailing lines holding only spaces are kept.
    QStringList lines = commandText.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    QVector<rtl::rpc::ProviderParam> wire;
    wire.reserve(params.size());
    for (const rtl::Param &p : params)
        wire.push_back({p.name(), int(p.dataType()), int(p.paramType()), p.value()});
    return {lines, wire};
}

} // namespace

void SDCOMConnection::prepareFetch()
{
    // The result is dropped, so a session opened by a fetch emits no afterConnect.
    connectSession();
    m_session->timeouts().fetch = m_fetchTimeout;
}

std::function<QByteArray()> SDCOMConnection::fetchPacketWork(const QString &providerName, const QString &commandText,
                                                             const QVector<rtl::Param> &params)
{
    const auto [sentLines, sentParams] = fetchArguments(commandText, params);
    // Named copies, because a lambda cannot capture structured bindings before C++20. The work
    // owns its text and parameters but holds the connection as a bare pointer, so the connection
    // must outlive it.
    const QStringList lines = sentLines;
    const QVector<rtl::rpc::ProviderParam> wire = sentParams;
    // The work may run on another thread while this one waits: it opens the
    // connection, and after a lost connection it moves the session to the
    // next replica, as a call does.
    return [this, providerName, lines, wire] {
        return waited([&] {
            prepareFetch();
            // A fetch counts as repeatable, so it is run again on the next replica.
            return withFailover(providerName, true, [&] { return m_session->fetch(providerName, lines, wire); });
        });
    };
}

std::function<void(const ProviderSource::PacketPart &)>
SDCOMConnection::fetchPartsWork(const QString &providerName, const QString &commandText, const QVector<rtl::Param> &params)
{
    std::function<void()> cancel;
    return fetchPartsWork(providerName, commandText, params, cancel);
}

std::function<void(const ProviderSource::PacketPart &)> SDCOMConnection::fetchPartsWork(const QString &providerName,
                                                                                        const QString &commandText,
                                                                                        const QVector<rtl::Param> &params,
                                                                                        std::function<void()> &cancel)
{
    const auto [sentLines, sentParams] = fetchArguments(commandText, params);
    const QStringList lines = sentLines;
    const QVector<rtl::rpc::ProviderParam> wire = sentParams;
    // Made with the work, not with its run, so cancel can be called from the start; both functions
    // share ownership of the token.
    auto token = std::make_shared<rtl::rpc::CancelToken>();
    cancel = [token] { token->cancel(); };
    return [this, providerName, lines, wire, token](const PacketPart &part) {
        // Held for the whole fetch, so the receiver of the parts must not call back into this
        // connection.
        const std::lock_guard lock(m_callLock);
        // Stored before prepareFetch(), so that a session opened there takes the token and its
        // opening can be cancelled.
        keepWaitToken(token);
        const WaitTokenRelease release{*this};
        prepareFetch();
        // Needed for a session that was already open, which connectSession() leaves as it is.
        m_session->setWaitToken(token);
        // On the next replica from the first rows: the parts handed on so
        // far are void (an empty part says so).
        bool arrived = false;
        const auto counted = [&](QByteArray packet) {
            arrived = true;
            part(std::move(packet));
        };
        for (qsizetype tried = 1;; ++tried) {
            try {
                m_session->fetchParts(providerName, lines, wire, counted);
                return;
            } catch (const ERemoteError &e) {
                if (!rtl::rpc::isLostConnection(e) || tried >= m_endpoints.size() || !failOver())
                    throw;
            }
            // If two parts arrived before the loss, the receiver gets an empty part and then the
            // rows from the start. If none had arrived, nothing is void and no empty part is sent.
            if (arrived)
                part(QByteArray());
            arrived = false;
        }
    };
}
