#include "server/admin/health.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/rpc/transport.h"
#include "proto/health.grpc.pb.h"
#include "server/core/appserver.h"
#include "server/core/journal.h"
#include "server/core/sqlsupport.h"
#include "server/core/tlscert.h"

#include <QFile>
#include <QFileInfo>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <cstdio>

namespace qbp::server {

Health checkHealth(const std::shared_ptr<grpc::Channel> &channel, std::chrono::milliseconds timeout, QString *detail)
{
    auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + timeout);
    context.set_wait_for_ready(true);
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse reply;
    const grpc::Status status = stub->Check(&context, request, &reply);
    if (!status.ok()) {
        if (detail)
            *detail = QString::fromStdString(status.error_message());
        return Health::NoAnswer;
    }
    if (reply.status() == grpc::health::v1::HealthCheckResponse::SERVING)
        return Health::Serving;
    if (detail)
        *detail = QString::fromStdString(grpc::health::v1::HealthCheckResponse::ServingStatus_Name(reply.status()));
    return Health::NotServing;
}

bool databaseAnswers(const DatabaseSettings &settings, QString *why)
{
    try {
        Database db(settings);
        QSqlQuery q = prepare(db.connection(), QStringLiteral("SELECT 1"));
        execute(q);
        return true;
    } catch (const rtl::Exception &e) {
        if (why)
            *why = e.message();
        return false;
    }
}

DatabaseHealthMonitor::DatabaseHealthMonitor(AppServer &server, std::chrono::milliseconds period)
    : m_server(server)
    , m_period(period)
    , m_thread([this] { run(); })
{
}

DatabaseHealthMonitor::~DatabaseHealthMonitor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DatabaseHealthMonitor::run()
{
    bool serving = true; // start() has just used the database
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_period, [this] { return m_stop; })) {
        lock.unlock();
        QString why;
        const bool answers = databaseAnswers(m_server.settings().database, &why);
        if (answers != serving) {
            serving = answers;
            if (grpc::Server *rpc = m_server.rpcServer(); rpc && rpc->GetHealthCheckService())
                rpc->GetHealthCheckService()->SetServingStatus(serving);
            if (serving)
                logLine(LogLevel::Notice, QStringLiteral("La base de datos responde de nuevo: el servidor está en servicio"));
            else
                logLine(LogLevel::Error, QStringLiteral("La base de datos no responde (%1): el servidor queda fuera de "
                                                        "servicio hasta que responda")
                                             .arg(oneLine(why)));
        }
        lock.lock();
    }
}

namespace {

bool isWildcard(const QString &address)
{
    return address == QLatin1String("0.0.0.0") || address == QLatin1String("::") || address == QLatin1String("[::]");
}

// The server of the settings as a client on this computer reaches it.
std::shared_ptr<grpc::Channel> channelFromSettings(const ServerSettings &settings, QString &endpoint)
{
    const QString host = isWildcard(settings.address) ? QStringLiteral("127.0.0.1") : settings.address;
    endpoint = QStringLiteral("%1:%2").arg(host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host)
                   .arg(settings.port);
    QString certificate = settings.tls.certificate;
    if (certificate.isEmpty() && settings.tls.makeCertificate)
        certificate = rtl::installationPath(QStringLiteral("qbp-server.crt"));
    rtl::rpc::TransportSecurity security;
    security.tls = !certificate.isEmpty();
    security.authorityFile = certificate;
    return rtl::rpc::makeSecureChannel(endpoint, security);
}

} // namespace

int mandatoEstado(const QString &settingsPath, const QString &target)
{
    QString endpoint = target.trimmed();
    std::shared_ptr<grpc::Channel> channel;
    try {
        if (endpoint.isEmpty()) {
            channel = channelFromSettings(ServerSettings::load(settingsPath), endpoint);
        } else {
            // As the desktops reach it: the registry's entry for the classic server.
            const ServerSettings defaults;
            channel = rtl::rpc::makeSecureChannel(endpoint, rtl::rpc::transportFor(defaults.classic.programId, endpoint));
        }
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", qPrintable(e.message()));
        return 2;
    }
    QString detail;
    switch (checkHealth(channel, std::chrono::seconds(5), &detail)) {
    case Health::Serving:
        std::printf("El servidor en %s está en servicio (SERVING).\n", qPrintable(endpoint));
        return 0;
    case Health::NotServing:
        std::printf("El servidor en %s responde pero está fuera de servicio (%s): revise la base de datos en su "
                    "registro (journalctl -u qbp-server).\n",
                    qPrintable(endpoint), qPrintable(detail));
        return 1;
    case Health::NoAnswer:
        break;
    }
    std::printf("El servidor en %s no responde: %s\n", qPrintable(endpoint), qPrintable(oneLine(detail)));
    return 2;
}

} // namespace qbp::server
