/*
 * Runs the loaded process form unattended, calling its steps by name through Qt's meta-object
 * system and turning the outcome into an exit code. Ejecutar wraps ejecutarPasos, where a failed
 * step makes the later ones be skipped; each step goes through paso, which treats a non-empty
 * returned text as failure and takes the window's picture when that step was chosen for it. The
 * timers of programarAccion act on the window while a run is going on and leave m_accionHecha set,
 * which tells ejecutarPasos that the form may be gone. A process must be loaded before Ejecutar is
 * called.
 */
#include "hostapp/guion.h"

#include "hostapp/receptor.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QPixmap>
#include <QPixmapCache>
#include <QTimer>
#include <QVariant>
#include <csignal>
#include <cstdio>

// The bytes the allocator holds for the program, where a sanitizer's
// allocator offers the figure (a weak reference: absent otherwise).
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// Qt's pixmap cache keeps the icons' pixmaps after they go (bounded by its
// limit): emptied first, so that the figure is what the program holds.
qint64 bytesAsignados()
{
    QPixmapCache::clear();
    // The weak symbol's address is null in a build without the sanitizer; -1 then means "unknown",
    // and recargar prints no comparison.
    return __sanitizer_get_current_allocated_bytes ? qint64(__sanitizer_get_current_allocated_bytes()) : -1;
}

// Flushes after each line, so that with both streams sent to one file the lines keep the order in
// which they were written.
void escribir(std::FILE *out, const QString &text)
{
    const QByteArray bytes = (TReceptorMensajes::ParaTerminal(text) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

} // namespace

// "esperar" is also run through paso but is not listed here, so the check of --captura-tras
// accepts it separately.
const QStringList TGuion::Pasos = {QStringLiteral("cargar"),   QStringLiteral("empresa"),
                                   QStringLiteral("fecha"),    QStringLiteral("buscar"),
                                   QStringLiteral("ejecutar"), QStringLiteral("reporte")};

// programarAccion compares with the first three by name and takes anything else as "salir": a new
// action needs its own branch there.
const QStringList TGuion::Acciones = {QStringLiteral("cerrar"), QStringLiteral("descargar"),
                                      QStringLiteral("terminar"), QStringLiteral("salir")};

// The window and the receiver are held by reference and must outlive this object; the options, the
// library path and the session are its own copies, kept for loading again.
TGuion::TGuion(TVentanaPrincipal &ventana, TReceptorMensajes &receptor, TOpcionesGuion opciones, QString biblioteca,
               TSesion sesion)
    : m_ventana(ventana)
    , m_receptor(receptor)
    , m_opciones(std::move(opciones))
    , m_biblioteca(std::move(biblioteca))
    , m_sesion(std::move(sesion))
{
    m_ventana.setRespuestaAutomatica(m_opciones.Responder);
}

// The line reads like "VmHWM:   51200 kB": dropping the 6 characters of the label, trimming and
// taking the text before the first space gives 51200.
qint64 TGuion::MemoriaMaximaKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// An empty Hasta equals no step name, so the run then goes on to its end.
bool TGuion::detenerTras(const QString &nombre) const
{
    return m_opciones.Hasta == nombre;
}

// Unload, dlclose, dlopen and load again, as a host does when the user
// closes the process and opens it again.
bool TGuion::recargar()
{
    // The allocator's figure after the first few cycles (caches filled) and
    // after the last: what each cycle keeps.
    constexpr int Calentamiento = 5;
    // Stays -1 unless a sixth cycle begins: with 5 reloads the index ends at 4 and no comparison
    // is printed; with 6 the first figure is taken at index 5, after five full cycles.
    qint64 tras = -1;
    for (int i = 0; i < m_opciones.Recargas; ++i) {
        // As between two clicks of a user: what the last cycle posted (its
        // deferred deletions among it) is handled first.
        QCoreApplication::processEvents();
        // processEvents alone can leave deferred deletions pending when no event loop has regained
        // control, and those objects would count in the figure as memory kept.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (i == Calentamiento)
            tras = bytesAsignados();
        if (!m_ventana.DescargarProceso()) {
            escribir(stderr, QStringLiteral("qbp-host: recargar: el proceso no se descargó."));
            return false;
        }
        // A load that throws and one that returns false both leave this false, so the single check
        // below ends the reloading for either.
        bool loaded = false;
        try {
            loaded = m_ventana.CargarProceso(m_biblioteca, m_sesion);
        } catch (const std::exception &e) {
            escribir(stderr, QStringLiteral("qbp-host: recargar: %1").arg(QString::fromUtf8(e.what())));
        }
        if (!loaded) {
            escribir(stderr, QStringLiteral("qbp-host: recargar: la carga %1 falló.").arg(i + 1));
            return false;
        }
    }
    escribir(stdout, QStringLiteral("Recargas: %1").arg(m_opciones.Recargas));
    // Like the first figure, this one is taken with the process loaded, so the two can be
    // compared.
    const qint64 fin = bytesAsignados();
    if (tras >= 0 && fin >= 0)
        escribir(stdout, QStringLiteral("Memoria asignada tras %1 recargas: %2 bytes; tras %3: %4 bytes")
                             .arg(Calentamiento)
                             .arg(tras)
                             .arg(m_opciones.Recargas)
                             .arg(fin));
    return true;
}

// Watches for the run to start, then does the user's action after the
// delay. Everything it starts belongs to the window, so nothing outlives it.
void TGuion::programarAccion()
{
    if (m_opciones.Durante.isEmpty())
        return;
    // Polls every 20 ms until the window reports a run. Timers fire only while events are handled,
    // so this relies on the form's steps letting events through during the run.
    auto *watch = new QTimer(&m_ventana);
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, &m_ventana, [this, watch] {
        if (!m_ventana.EnEjecucion())
            return;
        // Stopped at the first sighting of the run, so the action is scheduled once; deleteLater
        // is used because the timer is still emitting its own signal here.
        watch->stop();
        watch->deleteLater();
        QTimer::singleShot(m_opciones.TrasMs, &m_ventana, [this] {
            // The run may end within TrasMs. The action is then dropped and m_accionHecha stays
            // false, so ejecutarPasos carries on as after an ordinary run.
            if (!m_ventana.EnEjecucion()) {
                escribir(stderr, QStringLiteral("qbp-host: %1: el proceso ya había terminado.").arg(m_opciones.Durante));
                return;
            }
            // Set before acting, because closing or unloading can take the form away and
            // ejecutarPasos must be able to tell that from a failure.
            m_accionHecha = true;
            escribir(stdout, QStringLiteral("Acción durante el proceso: %1").arg(m_opciones.Durante));
            if (m_opciones.Durante == QLatin1String("cerrar"))
                m_ventana.close();
            else if (m_opciones.Durante == QLatin1String("descargar"))
                m_ventana.DescargarProceso();
            else if (m_opciones.Durante == QLatin1String("terminar"))
                std::raise(SIGTERM);
            else
                QCoreApplication::exit(0); // the event loop ends, the window and the process stay
        });
    });
    watch->start();
}

// Invokes one method of the form and returns whether it succeeded. The form's method must return a
// QString, empty on success, and take nothing, an int or a QString according to the type held in
// argumento; invokeMethod finds it by those types, so a different parameter type counts as a step
// not offered.
bool TGuion::paso(const QString &nombre, const char *metodo, const QVariant &argumento)
{
    // QBP_GUION_TIEMPOS set: each step's wall time goes to standard error
    // (for the end-to-end benchmark).
    static const bool tiempos = qEnvironmentVariableIsSet("QBP_GUION_TIEMPOS");
    QElapsedTimer reloj;
    reloj.start();
    // Reports from its destructor, so the time is printed on the failing return too. On success it
    // includes the time spent taking the picture.
    struct Informe
    {
        const QString &nombre;
        const QElapsedTimer &reloj;
        ~Informe()
        {
            if (tiempos)
                escribir(stderr, QStringLiteral("tiempo %1 %2 ms").arg(nombre).arg(reloj.nsecsElapsed() / 1e6, 0, 'f', 1));
        }
    } informe{nombre, reloj};
    // Asked for anew at each step, since unloading and loading again replace the form.
    QObject *form = m_ventana.Formulario();
    QString error;
    bool invoked = false;
    if (!form) {
        error = QStringLiteral("no hay un proceso cargado.");
    } else if (!argumento.isValid()) {
        invoked = QMetaObject::invokeMethod(form, metodo, Qt::DirectConnection, Q_RETURN_ARG(QString, error));
    } else if (argumento.typeId() == QMetaType::Int) {
        invoked = QMetaObject::invokeMethod(form, metodo, Qt::DirectConnection, Q_RETURN_ARG(QString, error),
                                            Q_ARG(int, argumento.toInt()));
    } else {
        invoked = QMetaObject::invokeMethod(form, metodo, Qt::DirectConnection, Q_RETURN_ARG(QString, error),
                                            Q_ARG(QString, argumento.toString()));
    }
    // Checked only with a form present, so that the message about no loaded process is not
    // overwritten.
    if (form && !invoked)
        error = QStringLiteral("el proceso no ofrece el paso %1.").arg(QLatin1String(metodo));
    if (!error.isEmpty()) {
        escribir(stderr, QStringLiteral("qbp-host: %1: %2").arg(nombre, error));
        return false;
    }
    capturarTras(nombre);
    return true;
}

namespace {

// With QBP_GUION_TIEMPOS set: the time from the search's start until the
// process grid first has rows, printed when the search ends.
class PrimerasFilas
{
public:
    // Starts the clock itself, so it must be built right before the search. Without the variable,
    // the form, the grid or its model it connects nothing and prints nothing.
    explicit PrimerasFilas(QObject *pForm)
    {
        if (!qEnvironmentVariableIsSet("QBP_GUION_TIEMPOS") || !pForm)
            return;
        auto *grid = pForm->findChild<QAbstractItemView *>(QStringLiteral("DBGrid1"));
        QAbstractItemModel *model = grid ? grid->model() : nullptr;
        if (!model)
            return;
        m_reloj.start();
        const auto mirar = [this, model] {
            // Only the first sighting counts: once m_ms is no longer negative, later signals leave
            // it alone.
            if (m_ms < 0 && model->rowCount() > 0)
                m_ms = m_reloj.nsecsElapsed() / 1e6;
        };
        // A model may fill by inserting rows or by a reset, so both signals are watched.
        m_enlaces = {QObject::connect(model, &QAbstractItemModel::rowsInserted, model, mirar),
                     QObject::connect(model, &QAbstractItemModel::modelReset, model, mirar)};
    }
    ~PrimerasFilas()
    {
        // The lambdas hold this object's address while the model lives on, so the connections must
        // be cut before the object goes.
        for (const QMetaObject::Connection &c : m_enlaces)
            QObject::disconnect(c);
        if (m_ms >= 0)
            escribir(stderr, QStringLiteral("tiempo primeras_filas %1 ms").arg(m_ms, 0, 'f', 1));
    }
    // A copy would share the connections and cut them when destroyed, while the lambdas kept
    // writing to the first object.
    PrimerasFilas(const PrimerasFilas &) = delete;
    PrimerasFilas &operator=(const PrimerasFilas &) = delete;

private:
    QElapsedTimer m_reloj;
    double m_ms = -1;
    QList<QMetaObject::Connection> m_enlaces;
};

} // namespace

// The peak is printed after the steps whatever their outcome, so failed runs report it too.
int TGuion::Ejecutar()
{
    const int code = ejecutarPasos();
    escribir(stdout, QStringLiteral("Memoria máxima: %1 KB").arg(MemoriaMaximaKb()));
    return code;
}

// ok carries the chain: once false, the remaining steps are skipped, but control still reaches the
// final picture and the exit code.
int TGuion::ejecutarPasos()
{
    bool ok = m_ventana.Formulario() != nullptr;
    if (ok)
        capturarTras(QStringLiteral("cargar"));
    if (ok && m_opciones.Recargas > 0)
        ok = recargar();
    if (ok && detenerTras(QStringLiteral("cargar")))
        return m_receptor.HuboErrores() ? 1 : 0;
    // Tests whether a company was given, not its value, so company 0 is still passed on.
    if (ok && m_opciones.Empresa)
        ok = paso(QStringLiteral("empresa"), "ScriptElegirEmpresa", QVariant(*m_opciones.Empresa));
    if (ok && !m_opciones.Fecha.isEmpty())
        ok = paso(QStringLiteral("fecha"), "ScriptFijarFechaProceso", QVariant(m_opciones.Fecha));
    if (ok) {
        // Lives only in this block, so its time is printed when the search is over and before the
        // run starts.
        const PrimerasFilas primeras(m_ventana.Formulario());
        ok = paso(QStringLiteral("buscar"), "ScriptBuscar");
        if (ok) {
            int rows = 0;
            QMetaObject::invokeMethod(m_ventana.Formulario(), "ScriptRegistros", Qt::DirectConnection,
                                      Q_RETURN_ARG(int, rows));
            escribir(stdout, QStringLiteral("Registros a procesar: %1").arg(rows));
        }
    }
    if (ok && detenerTras(QStringLiteral("buscar")))
        return m_receptor.HuboErrores() ? 1 : 0;
    // Kept apart from ok: a report that cannot be exported clears ok, while the summary is still
    // printed because ran holds.
    bool ran = false;
    if (ok) {
        // Armed before the step, because ScriptEjecutar may not return until after the moment at
        // which the action is due.
        programarAccion();
        ran = paso(QStringLiteral("ejecutar"), "ScriptEjecutar");
        QString resumen;
        if (m_ventana.Formulario())
            QMetaObject::invokeMethod(m_ventana.Formulario(), "ScriptResumen", Qt::DirectConnection,
                                      Q_RETURN_ARG(QString, resumen));
        // A summary already present means the run finished despite the action, so the normal path
        // goes on. No form, or a started run without a summary, means the wait was given up.
        if (m_accionHecha && (!m_ventana.Formulario() || (ran && resumen.isEmpty()))) {
            // Closed or unloaded while the run waited: the run goes on in
            // the server; nothing of the form is left to ask.
            escribir(stdout, QStringLiteral("El proceso se dejó de esperar: sigue ejecutándose en el servidor."));
            if (m_opciones.Durante == QLatin1String("descargar")) {
                // The shell goes on: the process loads again.
                bool loaded = false;
                try {
                    loaded = m_ventana.CargarProceso(m_biblioteca, m_sesion);
                } catch (const std::exception &e) {
                    escribir(stderr, QStringLiteral("qbp-host: cargar: %1").arg(QString::fromUtf8(e.what())));
                }
                if (!loaded)
                    return 1;
                escribir(stdout, QStringLiteral("Proceso cargado de nuevo."));
            }
            return ran && !m_receptor.HuboErrores() ? 0 : 1;
        }
        if (ran)
            ran = paso(QStringLiteral("esperar"), "ScriptEsperarFin", QVariant(m_opciones.EsperaMs));
        ok = ran;
    }
    // The report is worth having after a run that ended with errors too.
    if (ran && !m_opciones.Reporte.isEmpty()) {
        if (paso(QStringLiteral("reporte"), "ScriptExportarReporte", QVariant(m_opciones.Reporte)))
            escribir(stdout, QStringLiteral("Reporte de errores: %1").arg(m_opciones.Reporte));
        else
            ok = false;
    }
    // Asked again because the first query came before the wait for the end.
    if (ran) {
        QString summary;
        QMetaObject::invokeMethod(m_ventana.Formulario(), "ScriptResumen", Qt::DirectConnection,
                                  Q_RETURN_ARG(QString, summary));
        if (!summary.isEmpty())
            escribir(stdout, QStringLiteral("Resumen:\n") + summary);
    }
    // Covers both an unset CapturaTras and a chosen step that was not reached or failed.
    if (!m_capturado)
        capturar();
    return ok && !m_receptor.HuboErrores() ? 0 : 1;
}

void TGuion::capturarTras(const QString &nombre)
{
    if (!m_opciones.CapturaTras.isEmpty() && m_opciones.CapturaTras == nombre)
        capturar();
}

void TGuion::capturar()
{
    if (m_opciones.Captura.isEmpty() || m_capturado)
        return;
    // Set before saving, so a failed save is reported once and not tried again; it does not change
    // the exit code.
    m_capturado = true;
    if (!m_ventana.grab().save(m_opciones.Captura, "PNG"))
        escribir(stderr, QStringLiteral("qbp-host: no se pudo guardar la captura %1.").arg(m_opciones.Captura));
}
