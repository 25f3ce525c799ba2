// qbp-host: the host shell of the process plug-ins. It loads the plug-in
// library, passes it the start-up parameters and embeds the process form in
// its task area; with --guion it drives the form unattended.
//
//   qbp-host [--config ARCHIVO] [--biblioteca RUTA] [--empresa N] [--parametros TEXTO]
//            [--guion [--fecha AAAA-MM-DD] [--reporte ARCHIVO] [--espera SEGUNDOS]
//                     [--recargar N] [--hasta PASO] [--durante ACCION [--tras-ms MS] [--responder si|no]]]
//            [--tamano ANCHOxALTO] [--captura ARCHIVO.png [--captura-tras PASO]]
//
// The user and the password come from the login dialog or from the
// configuration file, never from the command line.

#include "hostapp/configuracion.h"
#include "hostapp/dialogologin.h"
#include "hostapp/guion.h"
#include "hostapp/receptor.h"
#include "hostapp/ventanaprincipal.h"

#include "platform/ui/appearance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Writes to standard error in the terminal's own encoding, with the prefix that marks the shell's
// messages.
void error(const QString &text)
{
    std::fprintf(stderr, "qbp-host: %s\n", qPrintable(text));
}

// The configuration file's values with the command line's laid over them. pasos is filled without
// --guion too: the interactive mode reads Captura from it.
struct Opciones
{
    TConfiguracion config;
    QString biblioteca;
    bool guion = false;
    // A default QSize is not valid, which is how main knows that no size was asked for.
    QSize tamano;
    TOpcionesGuion pasos;
};

// Parses the command line; returns an exit code when the program must stop.
std::optional<int> leerOpciones(QApplication &app, Opciones &o)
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
    const QCommandLineOption wait(QStringLiteral("espera"),
                                  QStringLiteral("Segundos que se espera el fin del proceso (guion)."),
                                  QStringLiteral("segundos"));
    const QCommandLineOption size(QStringLiteral("tamano"), QStringLiteral("Tamaño de la ventana."),
                                  QStringLiteral("anchoxalto"));
    const QCommandLineOption shot(QStringLiteral("captura"), QStringLiteral("Guardar una imagen de la ventana."),
                                  QStringLiteral("archivo.png"));
    const QCommandLineOption shotAfter(QStringLiteral("captura-tras"),
                                       QStringLiteral("Paso tras el que se toma la imagen: %1.")
                                           .arg(TGuion::Pasos.join(QStringLiteral(", "))),
                                       QStringLiteral("paso"));
    const QCommandLineOption reload(QStringLiteral("recargar"),
                                    QStringLiteral("Descargar y volver a cargar el proceso N veces (guion)."),
                                    QStringLiteral("n"));
    const QCommandLineOption until(QStringLiteral("hasta"),
                                   QStringLiteral("Último paso del guion: cargar o buscar."), QStringLiteral("paso"));
    const QCommandLineOption during(QStringLiteral("durante"),
                                    QStringLiteral("Acción mientras el proceso se ejecuta (guion): %1.")
                                        .arg(TGuion::Acciones.join(QStringLiteral(", "))),
                                    QStringLiteral("accion"));
    const QCommandLineOption after(QStringLiteral("tras-ms"),
                                   QStringLiteral("Milisegundos desde el inicio del proceso hasta la acción (guion)."),
                                   QStringLiteral("ms"));
    const QCommandLineOption answer(QStringLiteral("responder"),
                                    QStringLiteral("Respuesta a la pregunta de salir o descargar (guion): si o no."),
                                    QStringLiteral("si|no"));
    parser.addOptions({config, library, company, params, script, date, report, wait, size, shot, shotAfter, reload,
                       until, during, after, answer});
    // Ends the program by itself for --help, --version and unknown options, so what follows sees
    // only a line that parsed.
    parser.process(app);

    try {
        // Without --config the path passed is empty. A configuration that cannot be read ends the
        // program with 2, the code used below for every rejected option.
        o.config = TConfiguracion::Leer(parser.value(config));
    } catch (const std::exception &e) {
        error(QString::fromUtf8(e.what()));
        return 2;
    }
    // Only a notice: it is printed and the start goes on.
    if (!o.config.AvisoClave.isEmpty())
        error(o.config.AvisoClave);
    o.config.AplicarCifrado();
    // The command line wins over the configuration file, and the loader's default path is used
    // when neither names a library.
    o.biblioteca = parser.isSet(library) ? parser.value(library)
                   : !o.config.Biblioteca.isEmpty() ? o.config.Biblioteca
                                                    : TCargador::RutaPredeterminada();
    // Tests for presence and not for content, so an empty --parametros replaces the configured
    // text.
    if (parser.isSet(params))
        o.config.Parametros = parser.value(params);
    if (parser.isSet(company)) {
        bool ok = false;
        const int code = parser.value(company).toInt(&ok);
        if (!ok) {
            error(QStringLiteral("'%1' no es un código de empresa válido.").arg(parser.value(company)));
            return 2;
        }
        // Kept twice: as text for the session and as a number for the script's "empresa" step.
        // Going through the number normalizes it, so "007" becomes "7". A company that comes only
        // from the configuration file does not trigger that step.
        o.config.Empresa = QString::number(code);
        o.pasos.Empresa = code;
    }
    o.guion = parser.isSet(script);
    o.pasos.Fecha = parser.value(date);
    o.pasos.Reporte = parser.value(report);
    if (parser.isSet(wait)) {
        bool ok = false;
        const int seconds = parser.value(wait).toInt(&ok);
        // The limit also keeps the product below within an int: 86400 seconds give 86,400,000 ms,
        // under the maximum of 2,147,483,647.
        if (!ok || seconds <= 0 || seconds > 24 * 3600) {
            error(QStringLiteral("'%1' no es un número de segundos válido.").arg(parser.value(wait)));
            return 2;
        }
        o.pasos.EsperaMs = seconds * 1000;
    }
    if (parser.isSet(size)) {
        // Two to five digits on each side of a lowercase x: "1024x768" gives 1024 by 768, while
        // "5x700" is refused. With at most 99999 per side the conversions below cannot fail.
        static const QRegularExpression form(QStringLiteral("^([0-9]{2,5})x([0-9]{2,5})$"));
        const QRegularExpressionMatch m = form.match(parser.value(size));
        if (!m.hasMatch()) {
            error(QStringLiteral("'%1' no es un tamaño válido (anchoxalto).").arg(parser.value(size)));
            return 2;
        }
        o.tamano = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    // Reads an optional integer with both bounds included. An absent option counts as success and
    // leaves the target's default; a bad value prints its message and leaves the target untouched.
    auto entero = [&](const QCommandLineOption &option, int low, int high, int &target) {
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
    // The second check runs only if the first passes, so a single message is printed even when
    // both values are wrong.
    if (!entero(reload, 0, 100000, o.pasos.Recargas) || !entero(after, 0, 24 * 3600 * 1000, o.pasos.TrasMs))
        return 2;
    o.pasos.Hasta = parser.value(until);
    // ejecutarPasos looks at Hasta only after these two steps; another name would be ignored there
    // and the process would run to its end.
    if (!o.pasos.Hasta.isEmpty() && o.pasos.Hasta != QLatin1String("cargar") && o.pasos.Hasta != QLatin1String("buscar")) {
        error(QStringLiteral("Paso desconocido para --hasta: %1 (cargar o buscar).").arg(o.pasos.Hasta));
        return 2;
    }
    o.pasos.Durante = parser.value(during);
    // Needed because programarAccion treats a name it does not recognize as "salir".
    if (!o.pasos.Durante.isEmpty() && !TGuion::Acciones.contains(o.pasos.Durante)) {
        error(QStringLiteral("Acción desconocida para --durante: %1 (%2).")
                  .arg(o.pasos.Durante, TGuion::Acciones.join(QStringLiteral(", "))));
        return 2;
    }
    if (parser.isSet(answer)) {
        const QString a = parser.value(answer).toLower();
        if (a != QLatin1String("si") && a != QLatin1String("sí") && a != QLatin1String("no")) {
            error(QStringLiteral("'%1' no es una respuesta válida (si o no).").arg(parser.value(answer)));
            return 2;
        }
        o.pasos.Responder = a != QLatin1String("no");
    }
    o.pasos.Captura = parser.value(shot);
    o.pasos.CapturaTras = parser.value(shotAfter);
    // "esperar" is a step that the script runs under that name although it is not in Pasos, so it
    // is allowed here by hand.
    if (!o.pasos.CapturaTras.isEmpty() && !TGuion::Pasos.contains(o.pasos.CapturaTras) &&
        o.pasos.CapturaTras != QLatin1String("esperar")) {
        error(QStringLiteral("Paso desconocido para la captura: %1.").arg(o.pasos.CapturaTras));
        return 2;
    }
    // No value means that the program may go on.
    return std::nullopt;
}

// SIGTERM and SIGHUP end the shell as a closed window does, without asking:
// the handler only writes to a socket that the event loop watches.
int gSenales[2] = {-1, -1};

// Runs at an arbitrary point of the program, where Qt calls and memory allocation are not allowed;
// write is async-signal-safe. The result is dropped because nothing could be done about it here.
void alRecibirSenal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSenales[0], &byte, 1);
}

void instalarSenales(TVentanaPrincipal &ventana)
{
    // Without the pair no handler is installed, and the signals keep the effect they had before.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSenales) != 0)
        return;
    // Watches the reading end; as the window's child it goes away with it.
    auto *notifier = new QSocketNotifier(gSenales[1], QSocketNotifier::Read, &ventana);
    QObject::connect(notifier, &QSocketNotifier::activated, &ventana, [&ventana] {
        char byte;
        // Takes the byte out of the socket; left there, it would make the notifier fire again for
        // the same signal.
        [[maybe_unused]] const ssize_t n = ::read(gSenales[1], &byte, 1);
        if (ventana.EnEjecucion())
            error(QStringLiteral("señal de terminación: se deja de esperar el proceso, que sigue ejecutándose en el "
                                 "servidor."));
        ventana.CerrarSinPreguntar();
        QCoreApplication::exit(0);
    });
    // The handlers come last, once the socket and its reader exist. A signal that arrives before
    // the event loop runs leaves its byte waiting in the socket.
    struct sigaction action = {};
    action.sa_handler = alRecibirSenal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls cut short by the signal go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The plug-in could not reach the server: offer to try again (the
// credentials were never checked, so no new login is asked for).
bool reintentarServidor(QWidget *parent)
{
    QMessageBox box(QMessageBox::Warning, parent->windowTitle(),
                    QStringLiteral("No se pudo conectar con el servidor de aplicaciones. Verifique que esté en "
                                   "marcha y que este equipo pueda llegar a él.\n¿Desea intentarlo de nuevo?"),
                    QMessageBox::Retry | QMessageBox::Cancel, parent);
    // The labels are set by hand, so they are in Spanish whether or not Qt's own translations are
    // loaded.
    box.button(QMessageBox::Retry)->setText(QStringLiteral("Reintentar"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Cancelar"));
    box.setDefaultButton(QMessageBox::Retry);
    // Escape or closing the box counts as Cancel, so only an explicit Retry returns true.
    return box.exec() == QMessageBox::Retry;
}

} // namespace

// Reads the options, builds the receiver and the window, and leaves the loading to a callback run
// by the event loop. Returns 2 for bad options or missing unattended credentials; otherwise the
// code comes from whatever ends the loop.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qbp-host"));
    QApplication::setApplicationVersion(QStringLiteral(QBP_VERSION));
    // Called before the first widget is built, so the window and the dialogs all start with this
    // appearance.
    rtl::ui::setUpAppearance();

    Opciones o;
    if (const std::optional<int> stop = leerOpciones(app, o))
        return *stop;

    // The values go by position and must follow the order that TSesion expects.
    TSesion sesion{o.config.Protocolo, o.config.Alias,   o.config.Servidor,  o.config.Usuario,
                   o.config.Clave,     o.config.Empresa, o.config.Parametros};
    // Nobody is there to fill in a login dialog, so the script refuses to start without both. A
    // user made of blanks counts as missing.
    if (o.guion && (sesion.Usuario.trimmed().isEmpty() || !o.config.TieneClave)) {
        error(QStringLiteral("En modo guion el usuario y la clave deben venir de la configuración (%1).")
                  .arg(o.config.Archivo));
        return 2;
    }

    // Declared before the window and so destroyed after it: messages sent while the window closes
    // still find their receiver. It is installed only for the script; otherwise the application
    // property is left unset.
    TReceptorMensajes receptor;
    if (o.guion)
        receptor.Instalar();

    TVentanaPrincipal ventana;
    if (o.tamano.isValid())
        ventana.resize(o.tamano);
    instalarSenales(ventana);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &ventana,
                     [&ventana](QSessionManager &manager) { ventana.PedirDatosSesion(manager); });
    ventana.show();

    // Runs once app.exec() has started, because app.exit() has no effect before there is a loop to
    // end. Capturing by reference works as these locals of main live until exec returns.
    QTimer::singleShot(0, &ventana, [&] {
        if (o.guion) {
            bool loaded = false;
            try {
                loaded = ventana.CargarProceso(o.biblioteca, sesion);
            } catch (const std::exception &e) {
                error(QString::fromUtf8(e.what()));
            }
            // Reached after an exception as well as after a plain refusal; either way the script
            // has no form to drive.
            if (!loaded) {
                app.exit(1);
                return;
            }
            TGuion guion(ventana, receptor, o.pasos, o.biblioteca, sesion);
            // The whole script runs inside this callback, and its result becomes the program's
            // exit code.
            app.exit(guion.Ejecutar());
            return;
        }

        // A refused login asks again; the plug-in has shown why.
        bool ask = sesion.Usuario.trimmed().isEmpty() || !o.config.TieneClave;
        bool loaded = false;
        for (;;) {
            if (ask) {
                TDialogoLogin login(sesion.Usuario, sesion.Servidor, &ventana);
                // Giving up the login is the user's choice and not a failure, hence exit code 0.
                if (login.exec() != QDialog::Accepted) {
                    app.exit(0);
                    return;
                }
                // Kept in the session, so a new attempt offers the name typed last and a retry
                // after a server failure reuses both values.
                sesion.Usuario = login.Usuario();
                sesion.Clave = login.Clave();
            }
            try {
                loaded = ventana.CargarProceso(o.biblioteca, sesion);
            } catch (const std::exception &e) {
                // An exception ends the program instead of asking again, unlike a load that
                // returns false, which may be tried with other credentials.
                error(QString::fromUtf8(e.what()));
                QMessageBox::critical(&ventana, ventana.windowTitle(), QString::fromUtf8(e.what()));
                app.exit(1);
                return;
            }
            // With a picture asked for, a failed load is not repeated: the loop ends and the
            // window is captured as it stands.
            if (loaded || !o.pasos.Captura.isEmpty())
                break;
            if (TVentanaPrincipal::CausaFalloCarga() == QLatin1String("servidor")) {
                if (!reintentarServidor(&ventana)) {
                    app.exit(1);
                    return;
                }
                // Tries the same session again without showing the dialog.
                ask = false;
                continue;
            }
            ask = true;
        }
        if (!o.pasos.Captura.isEmpty()) {
            // A picture of the window as the user first sees it.
            QTimer::singleShot(500, &ventana, [&app, &ventana, &o, loaded] {
                if (!ventana.grab().save(o.pasos.Captura, "PNG"))
                    error(QStringLiteral("No se pudo guardar la captura %1.").arg(o.pasos.Captura));
                // The code tells whether the process loaded; a picture that could not be saved is
                // only reported.
                app.exit(loaded ? 0 : 1);
            });
        }
    });
    return app.exec();
}
