#include "host/data/sdcomconnection.h"

#include "platform/rpc/failover.h"
#include "platform/rpc/remote.h"
#include "platform/wire/serverregistry.h"

#include <QtGlobal>

using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

SDCOMConnection::SDCOMConnection(QObject *owner)
    : QObject(owner)
{
    m_methodTimeouts.insert(QStringLiteral("Procesar"), std::chrono::hours(12));
}

SDCOMConnection::~SDCOMConnection()
{
    close();
}

void SDCOMConnection::requireClosed(const char *what) const
{
    if (connected())
        throw rtl::Exception(QStringLiteral("No se puede cambiar %1 de una conexión abierta").arg(QLatin1String(what)));
}

void SDCOMConnection::setComputerName(const QString &name)
{
    requireClosed("el nombre del computador");
    m_computerName = name;
}

void SDCOMConnection::setServerGUID(const QString &classId)
{
    requireClosed("el identificador de clase");
    m_serverGUID = classId;
}

void SDCOMConnection::setServerName(const QString &programId)
{
    requireClosed("el identificador de programa");
    m_serverName = programId;
}

void SDCOMConnection::setSServerGUID(const QString &classId)
{
    requireClosed("el identificador de clase");
    m_sServerGUID = classId;
}

void SDCOMConnection::setSServerName(const QString &programId)
{
    requireClosed("el identificador de programa");
    m_sServerName = programId;
}

void SDCOMConnection::setPublicKeyToken(const QString &token)
{
    requireClosed("el token de clave pública");
    m_publicKeyToken = token;
}

QString SDCOMConnection::effectiveClassId() const
{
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

QString SDCOMConnection::endpointFor(const QString &entry, bool several, const QString &registry,
                                     const QString &programId) const
{
    // "host:port" or a port alone. With one endpoint the classic server's
    // host is the computer the connection names, the alternative one is on
    // this computer; replicas listed together keep the hosts they name.
    QString host, port;
    const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        port = entry;
    } else {
        host = entry.left(colon);
        port = entry.mid(colon + 1);
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!ok || number <= 0 || number > 65535)
        throw ERemoteError(FaultKind::UnknownServer,
                           QStringLiteral("El registro de servidores %1 tiene una dirección no válida para %2: \"%3\"")
                               .arg(registry, programId, entry));
    const QString computer = m_computerName.trimmed();
    if (!computer.isEmpty() && (!several || host.isEmpty()))
        host = computer;
    else if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    return QStringLiteral("%1:%2").arg(host).arg(number);
}

QStringList SDCOMConnection::resolveEndpoints(const QString &classId, const QString &programId) const
{
    const QString registry = rtl::wire::serverRegistryPath();
    const QString entry = rtl::wire::registeredEndpoint(classId, programId, registry);
    const QStringList listed = rtl::rpc::splitEndpoints(entry);
    if (listed.isEmpty())
        throw ERemoteError(FaultKind::UnknownServer,
                           QStringLiteral("El servidor de aplicaciones %1 %2 no está registrado en %3")
                               .arg(programId, classId, registry));
    QStringList endpoints;
    for (const QString &e : listed) {
        const QString endpoint = endpointFor(e, listed.size() > 1, registry, programId);
        if (!endpoints.contains(endpoint))
            endpoints << endpoint;
    }
    return endpoints;
}

void SDCOMConnection::open()
{
    if (connected())
        return;
    const QString classId = effectiveClassId();
    const QString programId = effectiveProgramId();
    if (classId.isEmpty() || programId.isEmpty())
        throw ERemoteError(FaultKind::UnknownServer,
                           QStringLiteral("La conexión al servidor de aplicaciones no tiene identificador de clase o de programa"));
    const QString key = classId + QLatin1Char('|') + programId;
    m_endpoints = rtl::rpc::endpointsInOrder(key, resolveEndpoints(classId, programId));
    rtl::rpc::RemoteSession::Timeouts timeouts;
    timeouts.connect = m_connectTimeout;
    timeouts.call = m_callTimeout;
    timeouts.fetch = m_fetchTimeout;
    // Each replica in turn while they cannot be reached; a refusal is the
    // server's answer and ends the attempt.
    for (qsizetype i = 0; i < m_endpoints.size(); ++i) {
        m_endpoint = m_endpoints.at(i);
        auto session = std::make_unique<rtl::rpc::RemoteSession>(m_endpoint, timeouts);
        session->setCancelToken(m_cancel);
        try {
            session->open(classId, programId, m_publicKeyToken.trimmed(), m_computerName.trimmed());
        } catch (const ERemoteError &e) {
            if (e.kind() == FaultKind::Cancelled)
                throw;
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
        emit afterConnect();
        return;
    }
}

bool SDCOMConnection::failOver()
{
    if (!m_session || m_endpoints.size() < 2)
        return false;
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
    try {
        return call();
    } catch (const ERemoteError &e) {
        if (!rtl::rpc::isLostConnection(e) || !failOver())
            throw;
        if (repeatable)
            return call();
        // Not repeated: the server may have done part of it before the
        // connection broke. The next call goes to the replica that answers.
        QString lost = e.message();
        while (lost.endsWith(QLatin1Char('.')))
            lost.chop(1);
        throw ERemoteError(e.kind(), QStringLiteral("%1. \"%2\" no se repitió; la conexión pasa al servidor de "
                                                    "aplicaciones en %3")
                                         .arg(lost, method, m_endpoint));
    }
}

void SDCOMConnection::close() noexcept
{
    if (!m_session)
        return;
    m_session->close();
    m_session.reset();
    emit afterDisconnect();
}

rtl::Variant SDCOMConnection::callMethod(const QString &name, QVector<rtl::Variant> &args)
{
    open();
    m_session->timeouts().call = m_callTimeout;
    return withFailover(name, rtl::rpc::isRepeatable(name), [&] {
        return m_session->call(name, args, m_methodTimeouts.value(name, std::chrono::milliseconds{0}));
    });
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
    open();
    m_session->timeouts().fetch = m_fetchTimeout;
}

std::function<QByteArray()> SDCOMConnection::fetchPacketWork(const QString &providerName, const QString &commandText,
                                                             const QVector<rtl::Param> &params)
{
    prepareFetch();
    const auto [sentLines, sentParams] = fetchArguments(commandText, params);
    const QStringList lines = sentLines;
    const QVector<rtl::rpc::ProviderParam> wire = sentParams;
    // The work may run on another thread while this one waits: after a lost
    // connection it moves the session to the next replica, as a call does.
    return [this, providerName, lines, wire] {
        return withFailover(providerName, true, [&] { return m_session->fetch(providerName, lines, wire); });
    };
}

std::function<void(const ProviderSource::PacketPart &)>
SDCOMConnection::fetchPartsWork(const QString &providerName, const QString &commandText, const QVector<rtl::Param> &params)
{
    prepareFetch();
    const auto [sentLines, sentParams] = fetchArguments(commandText, params);
    const QStringList lines = sentLines;
    const QVector<rtl::rpc::ProviderParam> wire = sentParams;
    return [this, providerName, lines, wire](const PacketPart &part) {
        // Repeated on the next replica only while no part has arrived: the
        // rows already handed on would come twice.
        bool arrived = false;
        const auto counted = [&](QByteArray packet) {
            arrived = true;
            part(std::move(packet));
        };
        try {
            m_session->fetchParts(providerName, lines, wire, counted);
        } catch (const ERemoteError &e) {
            if (arrived || !rtl::rpc::isLostConnection(e) || !failOver())
                throw;
            m_session->fetchParts(providerName, lines, wire, counted);
        }
    };
}
