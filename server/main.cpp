// qbp-server: the reference application server.
//
//   qbp-server [--settings FILE] [--port N] [--pause-ms N] [--no-register]
//   qbp-server --verificar [--settings FILE]
//   qbp-server --verificar-corridas [--empresa N] [--settings FILE]
//   qbp-server --asignar-empresa USUARIO --empresa N [--settings FILE]
//   qbp-server --retirar-empresa USUARIO --empresa N [--settings FILE]
//   qbp-server --migrar-a-pg [--settings FILE] [--pg-servidor H] [--pg-puerto N] [--pg-base B] [--pg-usuario U]
//   qbp-server --crear-usuario NAME | --estado [HOST:PORT] | --respaldar DEST | --restaurar SRC
//              | --certificado [--settings FILE]
//   qbp-server --version
//
// Reads its settings from "servidor.ini" in the installation folder, creates
// the database on first start (with the demo data when the settings have
// [Demo]), writes its identities
// into the server registry and serves until it receives SIGINT or SIGTERM;
// under systemd it reports readiness and logs to the journal.
#include "platform/core/error.h"
#include "platform/core/nocoredump.h"
#include "platform/wire/grpclog.h"
#include "platform/wire/serverregistry.h"
#include "server/admin/backup.h"
#include "server/admin/certificate.h"
#include "server/admin/commands.h"
#include "server/admin/health.h"
#include "server/admin/service.h"
#include "server/admin/users.h"
#include "server/config/serverlog.h"
#include "server/db/sqlsupport.h"
#include "server/rpc/appserver.h"
#include "server/run/runaudit.h"

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/server.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The command line; its options and their help are the administrator's, in
// Spanish.
struct CommandLine
{
    const QCommandLineOption settingsOpt{QStringLiteral("settings"), QStringLiteral("Archivo de configuración."),
                                         QStringLiteral("archivo")};
    const QCommandLineOption portOpt{QStringLiteral("port"), QStringLiteral("Puerto (0: uno libre)."), QStringLiteral("n")};
    const QCommandLineOption pauseOpt{QStringLiteral("pause-ms"),
                                      QStringLiteral("Pausa por préstamo en milisegundos, para demostraciones."),
                                      QStringLiteral("n")};
    const QCommandLineOption noRegisterOpt{QStringLiteral("no-register"),
                                           QStringLiteral("No escribir el registro de servidores.")};
    const QCommandLineOption checkOpt{QStringLiteral("verificar"),
                                      QStringLiteral("Revisar la configuración, los permisos, el certificado y la "
                                                     "conexión con la base de datos, y salir.")};
    const QCommandLineOption verifyRunsOpt{QStringLiteral("verificar-corridas"),
                                           QStringLiteral("Recalcular la huella de cada corrida desde sus registros, decir "
                                                          "cuáles ya no coinciden y salir.")};
    const QCommandLineOption companyOpt{QStringLiteral("empresa"),
                                        QStringLiteral("Empresa de las corridas a verificar (todas si se omite)."),
                                        QStringLiteral("n")};
    const QCommandLineOption migrateOpt{QStringLiteral("migrar-a-pg"),
                                        QStringLiteral("Copiar la base SQLite a PostgreSQL y cambiar la configuración.")};
    const QCommandLineOption pgHostOpt{QStringLiteral("pg-servidor"), QStringLiteral("Servidor PostgreSQL (migración)."),
                                       QStringLiteral("servidor")};
    const QCommandLineOption pgPortOpt{QStringLiteral("pg-puerto"), QStringLiteral("Puerto PostgreSQL (migración)."),
                                       QStringLiteral("n")};
    const QCommandLineOption pgBaseOpt{QStringLiteral("pg-base"), QStringLiteral("Base PostgreSQL (migración)."),
                                       QStringLiteral("base")};
    const QCommandLineOption pgUserOpt{QStringLiteral("pg-usuario"),
                                       QStringLiteral("Usuario PostgreSQL (migración; "
                                                      "la clave en QBP_PG_CLAVE)."),
                                       QStringLiteral("usuario")};
    const QCommandLineOption userOpt{QStringLiteral("crear-usuario"),
                                     QStringLiteral("Crear un usuario; la clave se lee del terminal (sin eco) o de la "
                                                    "entrada estándar."),
                                     QStringLiteral("nombre")};
    const QCommandLineOption healthOpt{QStringLiteral("estado"),
                                       QStringLiteral("Preguntar al servidor (el de la configuración, o el de "
                                                      "host:puerto) si está en servicio, y salir.")};
    const QCommandLineOption backupOpt{QStringLiteral("respaldar"),
                                       QStringLiteral("Respaldar la base de datos en el archivo indicado (con el "
                                                      "servidor en marcha)."),
                                       QStringLiteral("destino")};
    const QCommandLineOption restoreOpt{QStringLiteral("restaurar"),
                                        QStringLiteral("Restaurar la base de datos desde un respaldo (con el servidor "
                                                       "detenido)."),
                                        QStringLiteral("origen")};
    const QCommandLineOption certOpt{QStringLiteral("certificado"),
                                     QStringLiteral("Crear el certificado autofirmado si la configuración lo pide, "
                                                    "escribir la ruta del certificado que los clientes confían, y "
                                                    "salir.")};
    const QCommandLineOption grantOpt{QStringLiteral("asignar-empresa"),
                                      QStringLiteral("Dar al usuario la empresa de --empresa y salir."),
                                      QStringLiteral("usuario")};
    const QCommandLineOption revokeOpt{QStringLiteral("retirar-empresa"),
                                       QStringLiteral("Quitar al usuario la empresa de --empresa y salir."),
                                       QStringLiteral("usuario")};
    QCommandLineParser parser;

    explicit CommandLine(QCoreApplication &app)
    {
        parser.setApplicationDescription(QStringLiteral("Servidor de aplicaciones de referencia"));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({settingsOpt, portOpt, pauseOpt, noRegisterOpt, checkOpt, verifyRunsOpt, companyOpt, migrateOpt,
                           pgHostOpt, pgPortOpt, pgBaseOpt, pgUserOpt, userOpt, healthOpt, backupOpt, restoreOpt, certOpt,
                           grantOpt, revokeOpt});
        parser.addPositionalArgument(QStringLiteral("host:puerto"), QStringLiteral("Con --estado: el servidor a consultar."),
                                     QStringLiteral("[host:puerto]"));
        parser.process(app);
    }
};

// Serves until a stop signal.
int serve(QCoreApplication &app, const CommandLine &cl)
{
    qbp::server::config::ServerSettings settings;
    try {
        settings = qbp::server::config::ServerSettings::load(cl.parser.value(cl.settingsOpt));
    } catch (const rtl::Exception &e) {
        qbp::server::config::logLine(qbp::server::config::LogLevel::Error, e.message());
        return 1;
    }
    if (cl.parser.isSet(cl.portOpt))
        settings.port = cl.parser.value(cl.portOpt).toInt();
    if (cl.parser.isSet(cl.pauseOpt))
        settings.pauseMsPerLoan = cl.parser.value(cl.pauseOpt).toInt();

    qbp::server::rpc::AppServer server(settings);
    // A database lost while serving: the server stops as on a stop signal.
    server.onDatabaseLost([](const QString &) { ::kill(::getpid(), SIGTERM); });
    try {
        server.start();
        if (!cl.parser.isSet(cl.noRegisterOpt))
            server.registerIdentities(rtl::wire::serverRegistryPath());
    } catch (const rtl::Exception &e) {
        qbp::server::config::logLine(qbp::server::config::LogLevel::Error, e.message());
        return 1;
    }
    namespace admin = qbp::server::admin;
    namespace config = qbp::server::config;
    if (!settings.demo.data && admin::holdsDemoPassword(server.database()))
        config::logLine(config::LogLevel::Warning, admin::demoPasswordWarning());
    // Ready when the health service says so, as any client would see it.
    QString why;
    if (admin::checkHealth(server.rpcServer()->InProcessChannel({}), std::chrono::seconds(30), &why) != admin::Health::Serving) {
        config::logLine(config::LogLevel::Error, QStringLiteral("El servidor no quedó en servicio: %1").arg(why));
        return 1;
    }
    admin::DatabaseHealthMonitor health(
        server.settings().database,
        [&server](bool serving) {
        if (grpc::Server *rpc = server.rpcServer(); rpc && rpc->GetHealthCheckService())
            rpc->GetHealthCheckService()->SetServingStatus(serving);
        },
        std::chrono::seconds(10));
    const QString listening = QStringLiteral("qbp-server escuchando en %1 (%2, %3)")
                                  .arg(server.endpoint(), server.database().describe(),
                                       server.usesTls() ? QStringLiteral("cifrado TLS") : QStringLiteral("sin cifrar"));
    // One line for scripts and tests that start the server on a free port;
    // under systemd standard output is the journal, which the log line reaches.
    if (!qbp::server::admin::outputIsJournal()) {
        std::printf("%s\n", qPrintable(listening));
        std::fflush(stdout);
    }
    qbp::server::config::logLine(qbp::server::config::LogLevel::Notice, listening);
    qbp::server::admin::notifyReady(listening);

    // A stop lets the run in progress finish its loan, waits for the calls
    // under way (a bounded time) and closes the database.
    qbp::server::admin::StopSignals stopSignals([&](int signal) {
        qbp::server::admin::notifyStopping(QStringLiteral("Deteniendo el servidor"));
        qbp::server::config::logLine(
            qbp::server::config::LogLevel::Notice,
            QStringLiteral("Deteniendo el servidor (señal %1): se terminan las llamadas en curso").arg(signal));
        server.stop();
        qbp::server::config::logLine(qbp::server::config::LogLevel::Notice, QStringLiteral("Servidor detenido"));
        app.quit();
    });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    rtl::disableCoreDumps();
    rtl::wire::quietGrpcLog(); // an administration command says what failed in its own words
    // Without TZ, glibc checks /etc/localtime again (a stat) at every
    // mktime(), which Qt calls for each local date-time a fetch converts:
    // a third of the server's time in a large search on PostgreSQL. Named
    // here, the zone is read once (a change of the system's zone then
    // takes a restart).
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qbp-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QBP_VERSION));
    const CommandLine cl(app);
    const QString settingsPath = cl.parser.value(cl.settingsOpt);
    if (cl.parser.isSet(cl.userOpt))
        return qbp::server::admin::mandatoCrearUsuario(settingsPath, cl.parser.value(cl.userOpt));
    if (cl.parser.isSet(cl.healthOpt))
        return qbp::server::admin::mandatoEstado(settingsPath, cl.parser.positionalArguments().value(0));
    if (cl.parser.isSet(cl.backupOpt))
        return qbp::server::admin::mandatoRespaldar(settingsPath, cl.parser.value(cl.backupOpt));
    if (cl.parser.isSet(cl.restoreOpt))
        return qbp::server::admin::mandatoRestaurar(settingsPath, cl.parser.value(cl.restoreOpt));
    if (cl.parser.isSet(cl.certOpt))
        return qbp::server::admin::mandatoCertificado(settingsPath);
    if (cl.parser.isSet(cl.checkOpt))
        return qbp::server::admin::runCheck(cl.parser.value(cl.settingsOpt));
    if (cl.parser.isSet(cl.verifyRunsOpt)) {
        std::optional<qint16> company;
        if (cl.parser.isSet(cl.companyOpt)) {
            bool ok = false;
            const int n = cl.parser.value(cl.companyOpt).toInt(&ok);
            if (!ok || n < 0 || n > 32767) {
                std::fprintf(stderr, "qbp-server: La empresa \"%s\" no es válida\n", qPrintable(cl.parser.value(cl.companyOpt)));
                return 1;
            }
            company = qint16(n);
        }
        return qbp::server::run::runVerifyRunsCommand(cl.parser.value(cl.settingsOpt), company);
    }
    for (const QCommandLineOption *opt : {&cl.grantOpt, &cl.revokeOpt})
        if (cl.parser.isSet(*opt))
            return qbp::server::admin::runGrantCompany(cl.parser.value(cl.settingsOpt), cl.parser.value(*opt),
                                                       cl.parser.value(cl.companyOpt), opt == &cl.grantOpt);
    if (cl.parser.isSet(cl.migrateOpt))
        return qbp::server::admin::runMigrateToPg(cl.parser.value(cl.settingsOpt),
                                                  {cl.parser.value(cl.pgHostOpt), cl.parser.value(cl.pgPortOpt),
                                                   cl.parser.value(cl.pgBaseOpt), cl.parser.value(cl.pgUserOpt)});
    qbp::server::config::routeGrpcLogToServerLog();
    return serve(app, cl);
}
