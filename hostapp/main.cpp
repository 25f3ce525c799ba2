// qbp-host: the host shell of the process plug-ins. It loads the plug-in
// library, passes it the start-up parameters and embeds the process form in
// its task area; with --guion it drives the form unattended.
//
//   qbp-host [--config ARCHIVO] [--biblioteca RUTA] [--empresa N] [--parametros TEXTO]
//            [--guion [--fecha AAAA-MM-DD] [--reporte ARCHIVO] [--espera SEGUNDOS]
//                     [--recargar N] [--hasta PASO] [--durante ACCION [--tras-ms MS] [--responder si|no]]
//                     [--simular] [--reversar N]]
//            [--tamano ANCHOxALTO] [--captura ARCHIVO.png [--captura-tras PASO]]
//
// The user and the password come from the login dialog or from the
// configuration file, never from the command line.

#include "hostapp/logindialog.h"
#include "hostapp/mainwindow.h"
#include "hostapp/messagereceiver.h"
#include "hostapp/script.h"
#include "hostapp/settings.h"
#include "platform/core/nocoredump.h"
#include "platform/core/secret.h"

#include "platform/core/error.h"
#include "platform/ui/appearance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace qbp::shell;

namespace {

// Set only when main installs the filter below. While it is null, the filter prints to standard
// error itself, so a message arriving during the installation is not lost.
QtMessageHandler g_previousHandler = nullptr;

// Without a display (the unattended run) Qt's offscreen platform says in
// English, once a window, that it cannot size windows; there is nothing to
// size and the clerk reads Spanish only.
void withoutOffscreenSizeHints(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The whole text must match, so every other message still reaches the previous handler.
    if (text == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

// Writes to standard error, which keeps these lines apart from the questions and answers that
// MainWindow::confirm writes to standard output. Warnings that do not stop the program come
// through here too.
void error(const QString &text)
{
    std::fprintf(stderr, "qbp-host: %s\n", qPrintable(text));
}

// Everything readOptions gathers. main keeps it on its stack until the event loop ends, because
// the timer callbacks there hold references to it.
struct Options
{
    Settings config;
    QString library;
    bool script = false;
    // Stays invalid without --tamano, and main then keeps the window's own size.
    QSize size;
    // Mostly for the unattended run, but main also reads the screenshot path from it when a user
    // is present.
    ScriptOptions steps;
};

// Parses the command line; returns an exit code when the program must stop.
std::optional<int> readOptions(QApplication &app, Options &o)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Anfitrión de los procesos de nómina"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Archivo de configuración."),
                                    QStringLiteral("archivo"));
    const QCommandLineOption library(QStringLiteral("biblioteca"), QStringLiteral("Biblioteca del proceso."),
                                     QStringLiteral("ruta"));
    const QCommandLineOption company(QStringLiteral("empresa"), QStringLiteral("Empresa."), QStringLiteral("n"));
    const QCommandLineOption params(QStringLiteral("parametros"), QStringLiteral("Texto de parámetros."),
                                    QStringLiteral("texto"));
    const QCommandLineOption script(QStringLiteral("guion"), QStringLiteral("Ejecutar el proceso sin usuario."));
    const QCommandLineOption date(QStringLiteral("fecha"), QStringLiteral("Fecha de proceso (guion)."),
                                  QStringLiteral("aaaa-mm-dd"));
    const QCommandLineOption report(QStringLiteral("reporte"),
                                    QStringLiteral("Archivo del reporte de errores, .pdf, .txt, .docx o .qbpr (guion)."),
                                    QStringLiteral("archivo"));
    const QCommandLineOption wait(QStringLiteral("espera"), QStringLiteral("Segundos que se espera el fin del proceso (guion)."),
                                  QStringLiteral("segundos"));
    const QCommandLineOption size(QStringLiteral("tamano"), QStringLiteral("Tamaño de la ventana."),
                                  QStringLiteral("anchoxalto"));
    const QCommandLineOption shot(QStringLiteral("captura"), QStringLiteral("Guardar una imagen de la ventana."),
                                  QStringLiteral("archivo.png"));
    const QCommandLineOption shotAfter(
        QStringLiteral("captura-tras"),
        QStringLiteral("Paso tras el que se toma la imagen: %1.").arg(Script::Steps.join(QStringLiteral(", "))),
        QStringLiteral("paso"));
    const QCommandLineOption reload(QStringLiteral("recargar"),
                                    QStringLiteral("Descargar y volver a cargar el proceso N veces (guion)."),
                                    QStringLiteral("n"));
    const QCommandLineOption until(QStringLiteral("hasta"), QStringLiteral("Último paso del guion: cargar o buscar."),
                                   QStringLiteral("paso"));
    const QCommandLineOption during(
        QStringLiteral("durante"),
        QStringLiteral("Acción mientras el proceso se ejecuta (guion): %1.").arg(Script::Actions.join(QStringLiteral(", "))),
        QStringLiteral("accion"));
    const QCommandLineOption after(QStringLiteral("tras-ms"),
                                   QStringLiteral("Milisegundos desde el inicio del proceso hasta la acción (guion)."),
                                   QStringLiteral("ms"));
    const QCommandLineOption answer(QStringLiteral("responder"),
                                    QStringLiteral("Respuesta a la pregunta de salir o descargar (guion): si o no."),
                                    QStringLiteral("si|no"));
    const QCommandLineOption simulate(QStringLiteral("simular"),
                                      QStringLiteral("Simular el proceso en lugar de ejecutarlo (guion)."));
    const QCommandLineOption reverse(QStringLiteral("reversar"), QStringLiteral("Reversar la corrida N de la empresa (guion)."),
                                     QStringLiteral("n"));
    parser.addOptions({config, library, company, params, script, date, report, wait, size, shot, shotAfter, reload, until, during,
                       after, answer, simulate, reverse});
    // Ends the program by itself for --help, --version and unknown options, so nothing below runs
    // then. Every option must be registered before this call.
    parser.process(app);

    try {
        // Without --config the value is an empty string, and Settings::read gets it as it is.
        o.config = Settings::read(parser.value(config));
    } catch (const rtl::Exception &e) {
        error(e.message());
        return 2;
    }
    if (!o.config.passwordWarning.isEmpty())
        error(o.config.passwordWarning);
    // Runs before the command line replaces the parameters and the company, so it works on the
    // configuration as it was read.
    o.config.applyToConnections();
    // The command line wins over the configuration, and the default place is looked up only when
    // both are silent.
    o.library = parser.isSet(library)         ? parser.value(library)
                : !o.config.library.isEmpty() ? o.config.library
                                              : Loader::defaultPath();
    if (parser.isSet(params))
        o.config.parameters = parser.value(params);
    if (parser.isSet(company)) {
        bool ok = false;
        // The number is stored twice, as text for the session and as an integer for the script.
        // Going through toInt also normalizes it: "007" becomes "7" and 7. Without the option,
        // o.steps.company keeps its default.
        const int code = parser.value(company).toInt(&ok);
        if (!ok) {
            error(QStringLiteral("'%1' no es un código de empresa válido.").arg(parser.value(company)));
            return 2;
        }
        o.config.company = QString::number(code);
        o.steps.company = code;
    }
    o.script = parser.isSet(script);
    // The date and the report path are passed on unchecked; an empty string means that the option
    // was not given.
    o.steps.date = parser.value(date);
    o.steps.report = parser.value(report);
    if (parser.isSet(wait)) {
        bool ok = false;
        const int seconds = parser.value(wait).toInt(&ok);
        // The limit of one day also keeps the conversion to milliseconds within an int: 86400 *
        // 1000 is 86,400,000. Without --espera the default of ScriptOptions stays.
        if (!ok || seconds <= 0 || seconds > 24 * 3600) {
            error(QStringLiteral("'%1' no es un número de segundos válido.").arg(parser.value(wait)));
            return 2;
        }
        o.steps.waitMs = seconds * 1000;
    }
    if (parser.isSet(size)) {
        // Two to five digits on each side of a lowercase x: "1024x768" gives QSize(1024, 768),
        // while "5x300" is refused. The digit limit means that the toInt calls below cannot
        // overflow.
        static const QRegularExpression form(QStringLiteral("^([0-9]{2,5})x([0-9]{2,5})$"));
        const QRegularExpressionMatch m = form.match(parser.value(size));
        if (!m.hasMatch()) {
            error(QStringLiteral("'%1' no es un tamaño válido (anchoxalto).").arg(parser.value(size)));
            return 2;
        }
        o.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    // Returns true when the option is absent, leaving the target at its default, and false only
    // after reporting a bad value. Both bounds are allowed values. For example, --tras-ms 1500
    // stores 1500, and --tras-ms -1 is reported with its range.
    auto readInt = [&](const QCommandLineOption &option, int low, int high, int &target) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < low || value > high) {
            error(QStringLiteral("'%1' no es un valor válido para --%2 (de %3 a %4).")
                      .arg(parser.value(option), option.names().constFirst())
                      .arg(low)
                      .arg(high));
            return false;
        }
        target = value;
        return true;
    };
    // The || stops at the first bad value, so only one error is printed.
    if (!readInt(reload, 0, 100000, o.steps.reloads) || !readInt(after, 0, 24 * 3600 * 1000, o.steps.afterMs))
        return 2;
    o.steps.simulate = parser.isSet(simulate);
    // A run number starts at 1. The upper bound is the largest int, and toInt already fails on
    // anything above it.
    if (parser.isSet(reverse) && !readInt(reverse, 1, 2147483647, o.steps.reverse))
        return 2;
    o.steps.until = parser.value(until);
    if (!o.steps.until.isEmpty() && o.steps.until != QLatin1String("cargar") && o.steps.until != QLatin1String("buscar")) {
        error(QStringLiteral("Paso desconocido para --hasta: %1 (cargar o buscar).").arg(o.steps.until));
        return 2;
    }
    o.steps.during = parser.value(during);
    // The list that is checked here is the one joined into the option's help text, so a new action
    // needs no change in this function.
    if (!o.steps.during.isEmpty() && !Script::Actions.contains(o.steps.during)) {
        error(QStringLiteral("Acción desconocida para --durante: %1 (%2).")
                  .arg(o.steps.during, Script::Actions.join(QStringLiteral(", "))));
        return 2;
    }
    if (parser.isSet(answer)) {
        // Lowercasing first lets "SI" or "No" through. After the check only "no" gives false, and
        // without the option o.steps.answer is left untouched.
        const QString a = parser.value(answer).toLower();
        if (a != QLatin1String("si") && a != QLatin1String("sí") && a != QLatin1String("no")) {
            error(QStringLiteral("'%1' no es una respuesta válida (si o no).").arg(parser.value(answer)));
            return 2;
        }
        o.steps.answer = a != QLatin1String("no");
    }
    o.steps.screenshot = parser.value(shot);
    o.steps.screenshotAfter = parser.value(shotAfter);
    // "esperar" is accepted besides the names in Script::Steps. An empty value means that no step
    // was chosen.
    if (!o.steps.screenshotAfter.isEmpty() && !Script::Steps.contains(o.steps.screenshotAfter)
        && o.steps.screenshotAfter != QLatin1String("esperar")) {
        error(QStringLiteral("Paso desconocido para la captura: %1.").arg(o.steps.screenshotAfter));
        return 2;
    }
    // No value means carry on; main returns any other result as the exit code before a window
    // exists.
    return std::nullopt;
}

// SIGTERM and SIGHUP end the shell as a closed window does, without asking:
// the handler only writes to a socket that the event loop watches.
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. Qt calls,
// allocation and stdio must stay out of it.
void onSignal(int)
{
    // The value carries no meaning; the reader only needs something to arrive.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[0], &byte, 1);
}

void installSignalHandlers(MainWindow &window)
{
    // When the pair cannot be created, no handler is installed and both signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        return;
    // A child of the window, so it stops watching when the window is destroyed and its callback
    // never sees a dead window.
    auto *notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        // Takes the byte out of the socket; left there, it would keep the descriptor readable and
        // the notifier would fire again and again.
        [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[1], &byte, 1);
        // Tested before the window closes, because closing unloads the process and running() is
        // false from then on.
        if (window.running())
            error(QStringLiteral("señal de terminación: se deja de esperar el proceso, que sigue ejecutándose en el "
                                 "servidor."));
        window.closeWithoutAsking();
        QCoreApplication::exit(0);
    });
    // The handlers go in last, when the socket pair and its reader exist, so a signal cannot reach
    // onSignal with descriptors of -1.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts resume where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The plug-in could not reach the server: offer to try again (the
// credentials were never checked, so no new login is asked for).
bool askRetryServer(QWidget *parent)
{
    QMessageBox box(QMessageBox::Warning, parent->windowTitle(),
                    QStringLiteral("No se pudo conectar con el servidor de aplicaciones. Verifique que esté en "
                                   "marcha y que este equipo pueda llegar a él.\n¿Desea intentarlo de nuevo?"),
                    QMessageBox::Retry | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Retry)->setText(QStringLiteral("Reintentar"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancelar"));
    box.setDefaultButton(QMessageBox::Retry);
    // Only the Retry button counts as yes; Escape or closing the box means cancel.
    return box.exec() == QMessageBox::Retry;
}

} // namespace

// Prepares the application, reads the options and then does the real work in a callback of the
// event loop. Exit codes set here are 2 for bad options or missing unattended credentials, 1 for a
// failed load, and 0 for a cancelled login. In the unattended mode the script's own result is
// returned.
int main(int argc, char **argv)
{
    // Comes first so that it is in force before any password is read into memory.
    rtl::disableCoreDumps();
    QApplication app(argc, argv);
    // The platform name is known only once the QApplication exists.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        g_previousHandler = qInstallMessageHandler(withoutOffscreenSizeHints);
    QApplication::setApplicationName(QStringLiteral("qbp-host"));
    QApplication::setApplicationVersion(QStringLiteral(QBP_VERSION));
    rtl::ui::setUpAppearance();

    Options o;
    if (const std::optional<int> stop = readOptions(app, o))
        return *stop;

    // The values are matched by position with the fields of Session. All of them are QString, so a
    // changed order in either place would still compile and send, say, the server as the user.
    Session session{o.config.protocol, o.config.alias,   o.config.server,    o.config.user,
                    o.config.password, o.config.company, o.config.parameters};
    // Nobody can answer a login dialog in this mode, so missing credentials stop the run before a
    // window is made.
    if (o.script && (session.user.trimmed().isEmpty() || !o.config.hasPassword)) {
        error(QStringLiteral("En modo guion el usuario y la clave deben venir de la configuración (%1).").arg(o.config.file));
        return 2;
    }

    // Declared before the window and so destroyed after it. It is installed only for the script,
    // and before the process is loaded, so messages shown during the load can already reach it.
    MessageReceiver receiver;
    if (o.script)
        receiver.install();

    MainWindow window;
    if (o.size.isValid())
        window.resize(o.size);
    // Never larger than the screen; where on it is the window manager's.
    if (const QScreen *screen = window.screen())
        window.resize(window.size().boundedTo(screen->availableGeometry().size() - QSize(16, 40)));
    installSignalHandlers(window);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager &manager) { window.commitSessionData(manager); });
    window.show();

    // Deferred until app.exec() runs, because app.exit() has no effect before the loop has
    // started. Capturing by reference is sound here, as main's frame stays alive during the loop.
    QTimer::singleShot(0, &window, [&] {
        if (o.script) {
            bool loaded = false;
            try {
                loaded = window.loadProcess(o.library, session);
            } catch (const rtl::Exception &e) {
                error(e.message());
            }
            // Covers both a refused load and an exception, which leaves loaded at false.
            if (!loaded) {
                app.exit(1);
                return;
            }
            Script script(window, receiver, o.steps, o.library, session);
            // The whole script runs inside this callback, and its return value becomes the exit
            // code of the program.
            app.exit(script.run());
            return;
        }

        // A refused login asks again; the plug-in has shown why.
        bool ask = session.user.trimmed().isEmpty() || !o.config.hasPassword;
        bool loaded = false;
        // Each turn is one load attempt. With complete credentials in the configuration the first
        // turn skips the dialog. A server that cannot be reached leads to a retry with the same
        // credentials, and any other refusal leads back to the dialog.
        for (;;) {
            if (ask) {
                LoginDialog login(session.user, session.server, &window);
                if (login.exec() != QDialog::Accepted) {
                    app.exit(0);
                    return;
                }
                session.user = login.user();
                // Wiped before the assignment, which would release the old text without
                // overwriting it.
                rtl::wipe(session.password);
                session.password = login.takePassword();
            }
            try {
                // An exception means that the library itself could not be opened. Another login
                // would not help, so that case ends the program instead of looping.
                loaded = window.loadProcess(o.library, session);
            } catch (const rtl::Exception &e) {
                error(e.message());
                QMessageBox::critical(&window, window.windowTitle(), e.message());
                app.exit(1);
                return;
            }
            // With --captura there is one attempt only: a failed load is not retried and the
            // window is pictured as it stands.
            if (loaded || !o.steps.screenshot.isEmpty())
                break;
            if (MainWindow::loadFailureCause() == QLatin1String("servidor")) {
                if (!askRetryServer(&window)) {
                    app.exit(1);
                    return;
                }
                // Set explicitly, since ask is still true when this attempt came from the dialog.
                ask = false;
                continue;
            }
            ask = true;
        }
        if (!o.steps.screenshot.isEmpty()) {
            // A picture of the window as the user first sees it.
            QTimer::singleShot(500, &window, [&app, &window, &o, loaded] {
                if (!window.grab().save(o.steps.screenshot, "PNG"))
                    error(QStringLiteral("No se pudo guardar la captura %1.").arg(o.steps.screenshot));
                app.exit(loaded ? 0 : 1);
            });
        }
    });
    // The code is kept in a variable so that both wipes happen after the loop, when no retry can
    // need the password any more. The window is destroyed after them and unloads what is still
    // loaded.
    const int exitCode = app.exec();
    rtl::wipe(session.password);
    rtl::wipe(o.config.password);
    return exitCode;
}
