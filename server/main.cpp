// qbp-server: the reference application server.
//
//   qbp-server [--settings FILE] [--port N] [--pause-ms N] [--no-register]
//
// Reads its settings from "servidor.ini" in the installation folder, creates
// the database with the demo data on first start, writes its identities
// into the server registry and serves until it receives SIGINT or SIGTERM.
#include "platform/core/error.h"
#include "platform/rpc/serverregistry.h"
#include "server/core/appserver.h"
#include "server/core/sqlsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qbp-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Servidor de aplicaciones de referencia"));
    parser.addHelpOption();
    const QCommandLineOption settingsOpt(QStringLiteral("settings"), QStringLiteral("Archivo de configuración."),
                                         QStringLiteral("archivo"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Puerto (0: uno libre)."), QStringLiteral("n"));
    const QCommandLineOption pauseOpt(QStringLiteral("pause-ms"),
                                      QStringLiteral("Pausa por préstamo en milisegundos, para demostraciones."),
                                      QStringLiteral("n"));
    const QCommandLineOption noRegisterOpt(QStringLiteral("no-register"),
                                           QStringLiteral("No escribir el registro de servidores."));
    parser.addOptions({settingsOpt, portOpt, pauseOpt, noRegisterOpt});
    parser.process(app);

    qbp::server::ServerSettings settings;
    try {
        settings = qbp::server::ServerSettings::load(parser.value(settingsOpt));
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", e.what());
        return 1;
    }
    if (parser.isSet(portOpt))
        settings.port = parser.value(portOpt).toInt();
    if (parser.isSet(pauseOpt))
        settings.pauseMsPerLoan = parser.value(pauseOpt).toInt();

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    qbp::server::AppServer server(settings);
    try {
        server.start();
        if (!parser.isSet(noRegisterOpt))
            server.registerIdentities(rtl::rpc::serverRegistryPath());
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", e.what());
        return 1;
    }
    // One line for scripts and tests that start the server on a free port.
    std::printf("qbp-server escuchando en %s (%s)\n", qPrintable(server.endpoint()),
                qPrintable(server.database().describe()));
    std::fflush(stdout);

    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        notifier.setEnabled(false);
        server.stop();
        app.quit();
    });
    return app.exec();
}
