#include "hostapp/script.h"

#include "hostapp/messagereceiver.h"
#include "platform/core/error.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPixmap>
#include <QPixmapCache>
#include <QTimer>
#include <QVariant>
#include <csignal>
#include <cstdio>

// The bytes the allocator holds for the program, where a sanitizer's
// allocator offers the figure (a weak reference: absent otherwise).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace qbp::shell {

namespace {

// Qt's pixmap cache keeps the icons' pixmaps after they go (bounded by its
// limit): emptied first, so that the figure is what the program holds.
qint64 allocatedBytes()
{
    QPixmapCache::clear();
    return __sanitizer_get_current_allocated_bytes ? qint64(__sanitizer_get_current_allocated_bytes()) : -1;
}

void writeLine(std::FILE *out, const QString &text)
{
    const QByteArray bytes = (MessageReceiver::forTerminal(text) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

} // namespace

const QStringList Script::Steps = {QStringLiteral("cargar"), QStringLiteral("empresa"),  QStringLiteral("fecha"),
                                   QStringLiteral("buscar"), QStringLiteral("ejecutar"), QStringLiteral("reporte")};

const QStringList Script::Actions = {QStringLiteral("cerrar"), QStringLiteral("descargar"), QStringLiteral("terminar"),
                                     QStringLiteral("salir")};

Script::Script(MainWindow &window, MessageReceiver &receiver, ScriptOptions options, QString library, Session session)
    : m_window(window),
      m_receiver(receiver),
      m_options(std::move(options)),
      m_library(std::move(library)),
      m_session(std::move(session))
{
    m_window.setAutomaticAnswer(m_options.answer);
}

qint64 Script::peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

bool Script::stopsAfter(const QString &name) const
{
    return m_options.until == name;
}

// Unload, dlclose, dlopen and load again, as a host does when the user
// closes the process and opens it again.
bool Script::reload()
{
    // The allocator's figure after the first few cycles (caches filled) and
    // after the last: what each cycle keeps.
    constexpr int WarmUp = 5;
    qint64 afterWarmUp = -1;
    for (int i = 0; i < m_options.reloads; ++i) {
        // As between two clicks of a user: what the last cycle posted (its
        // deferred deletions among it) is handled first.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (i == WarmUp)
            afterWarmUp = allocatedBytes();
        if (!m_window.unloadProcess()) {
            writeLine(stderr, QStringLiteral("qbp-host: recargar: el proceso no se descargó."));
            return false;
        }
        bool loaded = false;
        try {
            loaded = m_window.loadProcess(m_library, m_session);
        } catch (const rtl::Exception &e) {
            writeLine(stderr, QStringLiteral("qbp-host: recargar: %1").arg(e.message()));
        }
        if (!loaded) {
            writeLine(stderr, QStringLiteral("qbp-host: recargar: la carga %1 falló.").arg(i + 1));
            return false;
        }
    }
    writeLine(stdout, QStringLiteral("Recargas: %1").arg(m_options.reloads));
    const qint64 atEnd = allocatedBytes();
    if (afterWarmUp >= 0 && atEnd >= 0)
        writeLine(stdout, QStringLiteral("Memoria asignada tras %1 recargas: %2 bytes; tras %3: %4 bytes")
                              .arg(WarmUp)
                              .arg(afterWarmUp)
                              .arg(m_options.reloads)
                              .arg(atEnd));
    return true;
}

// Watches for the run to start, then does the user's action after the
// delay. Everything it starts belongs to the window, so nothing outlives it.
void Script::scheduleAction()
{
    if (m_options.during.isEmpty())
        return;
    auto *watch = new QTimer(&m_window);
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, &m_window, [this, watch] {
        if (!m_window.running())
            return;
        watch->stop();
        watch->deleteLater();
        QTimer::singleShot(m_options.afterMs, &m_window, [this] {
            if (!m_window.running()) {
                writeLine(stderr, QStringLiteral("qbp-host: %1: el proceso ya había terminado.").arg(m_options.during));
                return;
            }
            m_actionDone = true;
            writeLine(stdout, QStringLiteral("Acción durante el proceso: %1").arg(m_options.during));
            if (m_options.during == QLatin1String("cerrar"))
                m_window.close();
            else if (m_options.during == QLatin1String("descargar"))
                m_window.unloadProcess();
            else if (m_options.during == QLatin1String("terminar"))
                std::raise(SIGTERM);
            else
                QCoreApplication::exit(0); // the event loop ends, the window and the process stay
        });
    });
    watch->start();
}

bool Script::step(const QString &name, const std::function<void(QOpProcessForm &)> &action)
{
    // QBP_GUION_TIEMPOS set: each step's wall time goes to standard error
    // (for the end-to-end benchmark).
    static const bool timings = qEnvironmentVariableIsSet("QBP_GUION_TIEMPOS");
    QElapsedTimer clock;
    clock.start();
    struct StepTime
    {
        const QString &name;
        const QElapsedTimer &clock;
        ~StepTime()
        {
            if (timings)
                writeLine(stderr, QStringLiteral("tiempo %1 %2 ms").arg(name).arg(clock.nsecsElapsed() / 1e6, 0, 'f', 1));
        }
    } timing{name, clock};
    QString error;
    QOpProcessForm *form = QOpProcessFormOf(m_window.form());
    if (!m_window.form()) {
        error = QStringLiteral("no hay un proceso cargado.");
    } else if (!form) {
        error = QStringLiteral("el proceso no ofrece el paso %1.").arg(name);
    } else {
        // The reporting boundary of the steps: what the plug-in raised is
        // written with the step's name.
        try {
            action(*form);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what()); // the plug-in's message, UTF-8
        } catch (...) {
            error = QStringLiteral("Error desconocido.");
        }
    }
    if (!error.isEmpty()) {
        writeLine(stderr, QStringLiteral("qbp-host: %1: %2").arg(name, error));
        return false;
    }
    screenshotAfterStep(name);
    return true;
}

namespace {

// With QBP_GUION_TIEMPOS set: the time from the search's start until the
// process grid first has rows, printed when the search ends.
class FirstRowsTimer
{
public:
    explicit FirstRowsTimer(QObject *form)
    {
        if (!qEnvironmentVariableIsSet("QBP_GUION_TIEMPOS") || !form)
            return;
        auto *grid = form->findChild<QAbstractItemView *>(QStringLiteral("DBGrid1"));
        QAbstractItemModel *model = grid ? grid->model() : nullptr;
        if (!model)
            return;
        m_clock.start();
        const auto look = [this, model] {
            if (m_ms < 0 && model->rowCount() > 0)
                m_ms = m_clock.nsecsElapsed() / 1e6;
        };
        m_links = {QObject::connect(model, &QAbstractItemModel::rowsInserted, model, look),
                   QObject::connect(model, &QAbstractItemModel::modelReset, model, look)};
    }
    ~FirstRowsTimer()
    {
        for (const QMetaObject::Connection &c : m_links)
            QObject::disconnect(c);
        if (m_ms >= 0)
            writeLine(stderr, QStringLiteral("tiempo primeras_filas %1 ms").arg(m_ms, 0, 'f', 1));
    }
    FirstRowsTimer(const FirstRowsTimer &) = delete;
    FirstRowsTimer &operator=(const FirstRowsTimer &) = delete;

private:
    QElapsedTimer m_clock;
    double m_ms = -1;
    QList<QMetaObject::Connection> m_links;
};

} // namespace

int Script::run()
{
    const int code = runSteps();
    writeLine(stdout, QStringLiteral("Memoria máxima: %1 KB").arg(peakMemoryKb()));
    return code;
}

int Script::runSteps()
{
    bool ok = m_window.form() != nullptr;
    if (ok)
        screenshotAfterStep(QStringLiteral("cargar"));
    if (ok && m_options.reloads > 0)
        ok = reload();
    if (ok && stopsAfter(QStringLiteral("cargar")))
        return m_receiver.hadErrors() ? 1 : 0;
    if (ok && m_options.company)
        ok = step(QStringLiteral("empresa"), [&](QOpProcessForm &f) { f.chooseCompany(*m_options.company); });
    if (ok && m_options.reverse > 0) {
        QString text;
        ok = step(QStringLiteral("reversar"), [&](QOpProcessForm &f) { text = f.reverse(m_options.reverse); });
        if (ok)
            writeLine(stdout, text);
        if (!m_screenshotTaken)
            takeScreenshot();
        return ok && !m_receiver.hadErrors() ? 0 : 1;
    }
    if (ok && !m_options.date.isEmpty())
        ok = step(QStringLiteral("fecha"), [&](QOpProcessForm &f) { f.setProcessDate(m_options.date); });
    if (ok) {
        const FirstRowsTimer firstRows(m_window.form());
        int rows = 0;
        ok = step(QStringLiteral("buscar"), [&](QOpProcessForm &f) {
            f.search();
            rows = f.rowCount();
        });
        if (ok)
            writeLine(stdout, QStringLiteral("Registros a procesar: %1").arg(rows));
    }
    if (ok && stopsAfter(QStringLiteral("buscar")))
        return m_receiver.hadErrors() ? 1 : 0;
    bool ran = false;
    if (ok && m_options.simulate) {
        ran = ok = step(QStringLiteral("simular"), [](QOpProcessForm &f) { f.simulate(); });
    } else if (ok) {
        scheduleAction();
        ran = step(QStringLiteral("ejecutar"), [](QOpProcessForm &f) { f.run(); });
        const QString summaryText = summary();
        if (m_actionDone && (!m_window.form() || (ran && summaryText.isEmpty()))) {
            // Closed or unloaded while the run waited: the run goes on in
            // the server; nothing of the form is left to ask.
            writeLine(stdout, QStringLiteral("El proceso se dejó de esperar: sigue ejecutándose en el servidor."));
            if (m_options.during == QLatin1String("descargar")) {
                // The shell goes on: the process loads again.
                bool loaded = false;
                try {
                    loaded = m_window.loadProcess(m_library, m_session);
                } catch (const rtl::Exception &e) {
                    writeLine(stderr, QStringLiteral("qbp-host: cargar: %1").arg(e.message()));
                }
                if (!loaded)
                    return 1;
                writeLine(stdout, QStringLiteral("Proceso cargado de nuevo."));
            }
            return ran && !m_receiver.hadErrors() ? 0 : 1;
        }
        if (ran)
            ran = step(QStringLiteral("esperar"), [&](QOpProcessForm &f) { f.waitForEnd(m_options.waitMs); });
        ok = ran;
    }
    // The report is worth having after a run that ended with errors too.
    if (ran && !m_options.report.isEmpty()) {
        if (step(QStringLiteral("reporte"), [&](QOpProcessForm &f) { f.exportErrorReport(m_options.report); }))
            writeLine(stdout, QStringLiteral("Reporte de errores: %1").arg(m_options.report));
        else
            ok = false;
    }
    if (ran) {
        if (const QString text = summary(); !text.isEmpty())
            writeLine(stdout, QStringLiteral("Resumen:\n") + text);
    }
    if (!m_screenshotTaken)
        takeScreenshot();
    return ok && !m_receiver.hadErrors() ? 0 : 1;
}

QString Script::summary() const
{
    const QOpProcessForm *form = QOpProcessFormOf(m_window.form());
    return form ? form->summary() : QString();
}

void Script::screenshotAfterStep(const QString &name)
{
    if (!m_options.screenshotAfter.isEmpty() && m_options.screenshotAfter == name)
        takeScreenshot();
}

void Script::takeScreenshot()
{
    if (m_options.screenshot.isEmpty() || m_screenshotTaken)
        return;
    m_screenshotTaken = true;
    if (!m_window.grab().save(m_options.screenshot, "PNG"))
        writeLine(stderr, QStringLiteral("qbp-host: no se pudo guardar la captura %1.").arg(m_options.screenshot));
}

} // namespace qbp::shell
