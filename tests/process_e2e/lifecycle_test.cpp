// What a user does to the host shell while a run waits, with the reference
// server as its own program slowed down per loan: closing the window,
// unloading the process, a termination signal, the server killed; and the
// process unloaded and loaded again many times. Each case runs the real host
// shell (sanitizer build) and checks its exit status, its messages, that
// nothing crashed and its peak memory.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "e2esupport.h"
#include "support/smalldisk.h"

namespace {

using e2e::escribir;

// A generous ceiling against a runaway (the fault it guards against grew
// to many gigabytes); a sanitizer build of the shell needs a few hundred MB.
constexpr qint64 MemoriaMaximaKb = 1'500'000;

qint64 rssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

using e2e::Salida;

class Lifecycle : public e2e::ShellTest
{
protected:
    // Slow enough that every action lands while the run waits.
    QByteArray servidor() const override { return e2e::servidorIni(100); }

    void TearDown() override
    {
        if (server)
            server->kill();
        server.reset();
    }

    // Runs the shell; `mientras` is called every 50 ms while it runs. A
    // shell whose memory runs away is stopped.
    Salida correr(const QStringList &extra, const QProcessEnvironment &e, const std::function<void(QProcess &)> &mientras = {})
    {
        return shell(QStringList{QStringLiteral("--fecha"), QStringLiteral("2019-06-30")} + extra, e, 300'000,
                     [&](QProcess &host) {
            if (mientras)
                mientras(host);
            if (host.state() != QProcess::NotRunning && rssKb(host.processId()) > MemoriaMaximaKb) {
                host.kill();
                host.waitForFinished();
                ADD_FAILURE() << "the host shell's memory ran away";
            }
        });
    }
    Salida correr(const QStringList &extra) { return correr(extra, env); }

    qint64 marcados() { return e2e::marcados(db()); }

    // What every case checks: a clean end, no sanitizer report, bounded memory.
    static void sano(const Salida &s)
    {
        EXPECT_FALSE(s.crashed);
        EXPECT_FALSE(s.err.contains(QStringLiteral("AddressSanitizer"))) << s.err.toStdString();
        EXPECT_FALSE(s.err.contains(QStringLiteral("runtime error:"))) << s.err.toStdString();
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Memoria máxima: (\\d+) KB")).match(s.out);
        ASSERT_TRUE(m.hasMatch()) << s.out.toStdString();
        EXPECT_GT(m.captured(1).toLongLong(), 0);
        EXPECT_LT(m.captured(1).toLongLong(), MemoriaMaximaKb);
    }
};

const QString SinResumen = QStringLiteral("Resumen:");

// Closing the window, unloading the process, a termination signal and the
// event loop ending while the run waits: the shell stops waiting within seconds, the run goes on in
// the server, and the shell ends (or goes on, after an unload) cleanly.
TEST_F(Lifecycle, LeavingARunThatWaitsEndsCleanlyAndTheRunGoesOnInTheServer)
{
    const struct
    {
        const char *accion;
        QStringList esperado; // on standard output
        QString error;        // on standard error
    } cases[] = {
        {"cerrar",
         {QStringLiteral("Hay un proceso en ejecución. Si sale ahora, el proceso seguirá ejecutándose en el servidor"),
          QStringLiteral("¿Desea salir de todos modos? Sí"),
          QStringLiteral("El proceso se dejó de esperar: sigue ejecutándose en el servidor.")},
         {}},
        {"descargar",
         {QStringLiteral("Si lo descarga ahora, el proceso seguirá ejecutándose en el servidor"),
          QStringLiteral("¿Desea descargarlo de todos modos? Sí"), QStringLiteral("Proceso cargado de nuevo.")},
         {}},
        {"terminar",
         {QStringLiteral("El proceso se dejó de esperar: sigue ejecutándose en el servidor.")},
         QStringLiteral("señal de terminación: se deja de esperar el proceso, que sigue ejecutándose en el servidor.")},
        {"salir", {QStringLiteral("El proceso se dejó de esperar: sigue ejecutándose en el servidor.")}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.accion);
        const qint64 antes = marcados();
        const Salida s = correr(
            {QStringLiteral("--durante"), QString::fromLatin1(c.accion), QStringLiteral("--tras-ms"), QStringLiteral("1500")});
        const qint64 alSalir = marcados();
        SCOPED_TRACE(s.out.toStdString() + s.err.toStdString());
        sano(s);
        EXPECT_EQ(s.code, 0);
        EXPECT_TRUE(s.out.contains(QStringLiteral("Acción durante el proceso: ") + QString::fromLatin1(c.accion)));
        for (const QString &text : c.esperado)
            EXPECT_TRUE(s.out.contains(text)) << text.toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(s.err.contains(c.error)) << c.error.toStdString();
        }
        EXPECT_FALSE(s.out.contains(SinResumen)) << "no summary for a run left waiting";
        // The shell did not wait for the run: the server goes on marking loans.
        const QRegularExpressionMatch n = QRegularExpression(QStringLiteral("Registros a procesar: (\\d+)")).match(s.out);
        ASSERT_TRUE(n.hasMatch());
        EXPECT_LT(alSalir - antes, n.captured(1).toLongLong()) << "the shell waited for the whole run";
        for (QDeadlineTimer limit(60'000); marcados() <= alSalir && !limit.hasExpired();)
            QThread::msleep(100);
        EXPECT_GT(marcados(), alSalir) << "the run goes on in the server";
        // The next case needs the loans this run has not reached yet; a new
        // session's run of the same company starts anew.
        server->kill();
        arrancar();
    }
}

// The user answers "No": the window stays, the run ends as usual.
TEST_F(Lifecycle, DecliningToCloseKeepsTheRun)
{
    QFile::remove(home.filePath(QStringLiteral("servidor.ini")));
    escribir(home.filePath(QStringLiteral("servidor.ini")), e2e::servidorIni(8).replace("Archivo=qbpdico.db", "Archivo=otra.db"));
    server->kill();
    arrancar();
    const Salida s = correr({QStringLiteral("--durante"), QStringLiteral("cerrar"), QStringLiteral("--tras-ms"),
                             QStringLiteral("200"), QStringLiteral("--responder"), QStringLiteral("no")});
    SCOPED_TRACE(s.out.toStdString() + s.err.toStdString());
    sano(s);
    EXPECT_TRUE(s.out.contains(QStringLiteral("¿Desea salir de todos modos? No")));
    EXPECT_TRUE(s.out.contains(QStringLiteral("Resumen:\nTiempo Total de Proceso: ")));
    EXPECT_FALSE(s.out.contains(QStringLiteral("El proceso se dejó de esperar")));
}

// The server killed while the run waits: the worker's own message, in the
// user's terms, with what to do; no transport text.
TEST_F(Lifecycle, AServerLostDuringTheRunIsToldInSpanish)
{
    bool killed = false;
    const Salida s = correr({}, env, [&](QProcess &) {
        if (!killed && marcados() > 0) {
            server->kill();
            killed = true;
        }
    });
    SCOPED_TRACE(s.out.toStdString() + s.err.toStdString());
    ASSERT_TRUE(killed);
    sano(s);
    EXPECT_EQ(s.code, 1);
    EXPECT_TRUE(s.err.contains(QStringLiteral("Error en la ejecución del hilo de Liquidación: Se perdió la comunicación "
                                              "con el servidor de aplicaciones en 127.0.0.1:")));
    EXPECT_TRUE(s.err.contains(QStringLiteral("el proceso puede seguir ejecutándose en él")));
    EXPECT_TRUE(s.err.contains(QStringLiteral("ejecutarlo de nuevo por cualquier servidor trata el resto")));
    EXPECT_TRUE(s.err.contains(QStringLiteral("registro de procesos")));
    for (const char *raw : {"failed to connect", "Connection refused", "UNKNOWN", "Socket closed", "UNAVAILABLE"})
        EXPECT_FALSE(s.err.contains(QString::fromLatin1(raw))) << raw;
    EXPECT_FALSE(s.out.contains(SinResumen));
}

// A server stopped in the ordinary way (SIGTERM) during the run ends the run
// early and answers so: the user reads that the run was cut short and how
// far it got, not a finished run followed by a lost connection.
TEST_F(Lifecycle, AServerStoppedDuringTheRunSaysTheRunWasCutShort)
{
    bool stopped = false;
    const Salida s = correr({}, env, [&](QProcess &) {
        if (!stopped && marcados() > 0) {
            server->process().terminate();
            server->process().waitForFinished(40'000);
            stopped = true;
        }
    });
    SCOPED_TRACE(s.out.toStdString() + s.err.toStdString());
    ASSERT_TRUE(stopped);
    sano(s);
    EXPECT_EQ(s.code, 1);
    EXPECT_TRUE(s.err.contains(QStringLiteral("Error en la ejecución del hilo de Liquidación: El servidor de "
                                              "aplicaciones se detuvo durante el proceso (Proceso interrumpido: ")));
    EXPECT_TRUE(s.err.contains(QStringLiteral("ejecute el proceso de nuevo cuando el servidor esté en marcha")));
    EXPECT_FALSE(s.err.contains(QStringLiteral("No se pudo comunicar")));
    EXPECT_FALSE(s.out.contains(SinResumen));
}

// The server's disk fills up during the run: the user reads that the run was
// cut by the database and that a rerun, once it has room, does the rest.
TEST_F(Lifecycle, AFullDiskDuringTheRunSaysTheRunWasCutAndWhatARerunDoes)
{
    qbptest::SmallDisk disk(home.filePath(QStringLiteral("disco")));
    if (!disk.ready())
        GTEST_SKIP() << "no small disk can be mounted here";
    server->kill();
    escribir(home.filePath(QStringLiteral("servidor.ini")),
             e2e::servidorIni(100).replace("Archivo=qbpdico.db", "Archivo=disco/qbpdico.db"));
    arrancar();
    bool full = false;
    const Salida s = correr({}, env, [&](QProcess &) {
        if (!full && e2e::marcados(disk.folder() + QStringLiteral("/qbpdico.db")) > 0)
            full = disk.fill();
    });
    SCOPED_TRACE(s.out.toStdString() + s.err.toStdString());
    ASSERT_TRUE(full);
    sano(s);
    EXPECT_EQ(s.code, 1);
    EXPECT_TRUE(s.err.contains(QStringLiteral("Error en la ejecución del hilo de Liquidación: El proceso se interrumpió "
                                              "por un error de la base de datos (Error de base de datos en el servidor de "
                                              "aplicaciones (referencia ")));
    EXPECT_TRUE(s.err.contains(QStringLiteral("Proceso interrumpido")));
    EXPECT_TRUE(s.err.contains(QStringLiteral("ejecute el proceso de nuevo cuando la base de datos esté disponible para "
                                              "tratar el resto")));
    EXPECT_FALSE(s.out.contains(SinResumen));
    server->kill();
}

// The leaks LeakSanitizer reports at the end of a shell that unloaded and
// loaded the process `n` times (bytes; -1 when no report was found).
qint64 fugas(const QString &err)
{
    if (!err.contains(QStringLiteral("LeakSanitizer")))
        return 0;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("SUMMARY: AddressSanitizer: (\\d+) byte\\(s\\) leaked")).match(err);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Load, unload, dlclose, dlopen and load again, many times in one shell:
// each cycle frees what it created. LeakSanitizer's total does not grow, and
// neither does what the allocator holds (which also counts objects still
// reachable, such as a data module left with its owner).
TEST_F(Lifecycle, ReloadingTheProcessManyTimesLeaksNothing)
{
    QProcessEnvironment leaks = env;
    QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    options.remove(QRegularExpression(QStringLiteral("(^|:)detect_leaks=[^:]*")));
    leaks.insert(QStringLiteral("ASAN_OPTIONS"), options + QStringLiteral(":detect_leaks=1:abort_on_error=0:exitcode=0"));
    leaks.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("exitcode=0"));

    qint64 bytes[2] = {0, 0};
    const int cycles[2] = {2, 100};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cycles[i]);
        const Salida s = correr(
            {QStringLiteral("--recargar"), QString::number(cycles[i]), QStringLiteral("--hasta"), QStringLiteral("cargar")},
            leaks);
        EXPECT_FALSE(s.crashed);
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        EXPECT_TRUE(s.out.contains(QStringLiteral("Recargas: %1").arg(cycles[i]))) << s.out.toStdString();
        EXPECT_FALSE(s.err.contains(QStringLiteral("ERROR: AddressSanitizer"))) << s.err.toStdString();
        bytes[i] = fugas(s.err);
        ASSERT_GE(bytes[i], 0) << s.err.right(4000).toStdString();
        if (cycles[i] == 100) {
            // A data module left behind costs about 12 KB a cycle; Qt's and
            // glib's own bounded caches about 1 KB.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("Memoria asignada tras 5 recargas: (\\d+) bytes; tras 100: (\\d+) bytes"))
                    .match(s.out);
            ASSERT_TRUE(m.hasMatch()) << s.out.toStdString();
            EXPECT_LT(m.captured(2).toLongLong() - m.captured(1).toLongLong(), 95 * 4096);
        }
    }
    // 98 more cycles: less than 64 bytes a cycle more is not a leak of them.
    EXPECT_LT(bytes[1] - bytes[0], 98 * 64) << "2 cycles: " << bytes[0] << " bytes, 100 cycles: " << bytes[1];
}

} // namespace
