/*
 * Finds out whether the server and its database respond, from inside the server and from the
 * command line. Inside, DatabaseHealthMonitor runs databaseAnswers periodically on its own thread
 * and passes each change to a callback; its destructor stops that thread through a flag shared
 * under a mutex. On the command line, mandatoEstado builds a channel from the settings or from the
 * registry, asks checkHealth, and maps the answer to a return code.
 */
#include "server/admin/health.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/wire/serverregistry.h"
#include "proto/health.grpc.pb.h"
#include "server/config/serverlog.h"
#include "server/config/tlscert.h"
#include "server/db/sqlsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace qbp::server::admin {

using namespace config;
using namespace db;

Health checkHealth(const std::shared_ptr<grpc::Channel> &channel, std::chrono::milliseconds timeout, QString *detail)
{
    auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::ClientContext context;
    // The deadline is an absolute time covering both connecting and the call, so the function
    // blocks for about the timeout at most.
    context.set_deadline(std::chrono::system_clock::now() + timeout);
    // Without this the call would fail at once when the first connection attempt is refused. With
    // it, a server that is still starting can answer before the deadline, but one that is down
    // uses up the whole timeout.
    context.set_wait_for_ready(true);
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse reply;
    const grpc::Status status = stub->Check(&context, request, &reply);
    // A failed call of any sort counts as NoAnswer, with gRPC's message as detail. NotServing
    // needs a real reply, and its detail is the status name.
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

// The thread starts inside the initialiser list, so m_thread must stay the last member declared:
// run() uses the mutex, the condition variable and m_stop at once. The callback runs on that
// thread, so whatever it captures must outlive the monitor.
DatabaseHealthMonitor::DatabaseHealthMonitor(DatabaseSettings database, std::function<void(bool serving)> setServing,
                                             std::chrono::milliseconds period)
    : m_database(std::move(database)), m_setServing(std::move(setServing)), m_period(period), m_thread([this] { run(); })
{
}

DatabaseHealthMonitor::~DatabaseHealthMonitor()
{
    {
        // Setting the flag under the mutex keeps the wakeup from being lost between the thread's
        // test of m_stop and its going to sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // If a database check is in progress, this waits for it to finish, and for the callback if the
    // state changed.
    m_thread.join();
}

void DatabaseHealthMonitor::run()
{
    bool serving = true; // start() has just used the database
    std::unique_lock lock(m_mutex);
    // The wait returns false only when the period passes without a stop, so the first check comes
    // one period after the start and spurious wakeups cause none.
    while (!m_wake.wait_for(lock, m_period, [this] { return m_stop; })) {
        // The lock is released during the check so that the destructor can set m_stop while a slow
        // database holds this thread up.
        lock.unlock();
        QString why;
        const bool answers = databaseAnswers(m_database, &why);
        // Only transitions are reported: the answers true, false, false, true give two callbacks,
        // false and then true.
        if (answers != serving) {
            serving = answers;
            m_setServing(serving);
            if (serving)
                logLine(LogLevel::Notice, QStringLiteral("La base de datos responde de nuevo: el servidor está en servicio"));
            else
                logLine(LogLevel::Error, QStringLiteral("La base de datos no responde (%1): el servidor queda fuera de "
                                                        "servicio hasta que responda")
                                             .arg(plainText(why)));
        }
        // wait_for needs the lock held, and its predicate reads m_stop under it.
        lock.lock();
    }
}

namespace {

bool isWildcard(const QString &address)
{
    return address == QLatin1String("0.0.0.0") || address == QLatin1String("::") || address == QLatin1String("[::]");
}

// The first DNS name of the certificate's subject alternative names.
QString certificateName(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = f.readAll();
    // The BIO reads pem's memory without copying it, so pem must outlive the BIO. Only the first
    // certificate in the file is parsed.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    QString name;
    if (cert) {
        auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
        // A certificate without the extension gives a null list, so the loop is skipped and the
        // name stays empty. IP entries are passed over too.
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && name.isEmpty(); ++i) {
            const GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
            if (g->type == GEN_DNS)
                name = QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(g->d.dNSName)),
                                           ASN1_STRING_length(g->d.dNSName));
        }
        GENERAL_NAMES_free(names);
        X509_free(cert);
    }
    return name;
}

// The server of the settings as a client on this computer reaches it: its
// own certificate trusted, and expected to name the host that certificate
// names (a server listening on every address is asked on 127.0.0.1).
std::shared_ptr<grpc::Channel> channelFromSettings(const ServerSettings &settings, QString &endpoint)
{
    const QString host = isWildcard(settings.address) ? QStringLiteral("127.0.0.1") : settings.address;
    // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 5000
    // becomes [::1]:5000.
    endpoint =
        QStringLiteral("%1:%2").arg(host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host).arg(settings.port);
    QString certificate = settings.tls.certificate;
    // A configured certificate takes precedence over the generated one in the installation folder;
    // with neither, the channel is plaintext.
    if (certificate.isEmpty() && settings.tls.makeCertificate)
        certificate = rtl::installationPath(QStringLiteral("qbp-server.crt"));
    if (certificate.isEmpty())
        return grpc::CreateChannel(endpoint.toStdString(), grpc::InsecureChannelCredentials());
    QFile f(certificate);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::Exception(QStringLiteral("No se pudo leer el certificado %1: %2").arg(certificate, f.errorString()));
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = f.readAll().toStdString();
    grpc::ChannelArguments args;
    const QString name = certificateName(certificate);
    if (!name.isEmpty())
        args.SetSslTargetNameOverride(name.toStdString());
    return grpc::CreateCustomChannel(endpoint.toStdString(), grpc::SslCredentials(options), args);
}

} // namespace

int mandatoEstado(const QString &settingsPath, const QString &target)
{
    QString endpoint = target.trimmed();
    std::shared_ptr<grpc::Channel> channel;
    try {
        if (endpoint.isEmpty()) {
            // endpoint is also an output here: it receives the address built from the settings,
            // which the messages below print.
            channel = channelFromSettings(ServerSettings::load(settingsPath), endpoint);
        } else {
            // As the desktops reach it: the registry's [Cifrado] entry for the
            // classic server (plaintext only when it says so).
            const ServerSettings defaults;
            const QString entry = rtl::wire::registeredEndpoint(QStringLiteral("Cifrado"), defaults.classic.programId).trimmed();
            if (entry.compare(rtl::wire::PlaintextTransport, Qt::CaseInsensitive) == 0) {
                channel = grpc::CreateChannel(endpoint.toStdString(), grpc::InsecureChannelCredentials());
            } else {
                grpc::SslCredentialsOptions options;
                // With no registry entry the root certificates stay unset, and gRPC falls back to
                // its default roots.
                if (!entry.isEmpty()) {
                    QFile f(QDir::isAbsolutePath(entry) ? entry : rtl::installationPath(entry));
                    if (!f.open(QIODevice::ReadOnly))
                        throw rtl::Exception(
                            QStringLiteral("No se pudo leer el certificado %1: %2").arg(f.fileName(), f.errorString()));
                    options.pem_root_certs = f.readAll().toStdString();
                }
                channel = grpc::CreateChannel(endpoint.toStdString(), grpc::SslCredentials(options));
            }
        }
    } catch (const rtl::Exception &e) {
        // A failure while preparing the channel returns 2, the same code as a server that does not
        // answer.
        std::fprintf(stderr, "qbp-server: %s\n", qPrintable(e.message()));
        return 2;
    }
    QString detail;
    // Creating a channel does not connect, so an unreachable server or a failed TLS handshake
    // first shows up here, as NoAnswer.
    switch (checkHealth(channel, std::chrono::seconds(5), &detail)) {
    case Health::Serving: std::printf("El servidor en %s está en servicio (SERVING).\n", qPrintable(endpoint)); return 0;
    case Health::NotServing:
        std::printf("El servidor en %s responde pero está fuera de servicio (%s): revise la base de datos en su "
                    "registro (journalctl -u qbp-server).\n",
                    qPrintable(endpoint), qPrintable(detail));
        return 1;
    case Health::NoAnswer: break;
    }
    std::printf("El servidor en %s no responde: %s\n", qPrintable(endpoint), qPrintable(plainText(detail)));
    return 2;
}

} // namespace qbp::server::admin
