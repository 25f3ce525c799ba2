// What the end-to-end tests share: owner-only settings files, the reference
// server started as its own program on a fresh demo database, the host
// shell's unattended mode run against it, and single values read back from
// that database.

#pragma once

#include "support/filemode.h"
#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace e2e {

// Settings files hold passwords: readable by their owner only.
inline void escribir(const QString &path, const QByteArray &text)
{
    qbptest::writeFile(path, text);
}

// The server's settings on a demo database of 600 loans, each loan slowed
// by `pausaMs`; `servidorExtra` adds lines to the [Servidor] section.
inline QByteArray servidorIni(int pausaMs, const QByteArray &servidorExtra = {})
{
    return "[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nPausaPorPrestamoMs=" + QByteArray::number(pausaMs)
           + "\nIteracionesClave=1000\n" + servidorExtra
           + "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n"
             "[Demo]\nUsuario=DEMO\nClave=clave-de-prueba\nPrestamos=600\n";
}

// The host shell's settings: the demo user of servidorIni, company 1.
inline QByteArray hostIni()
{
    return "[Conexion]\nProtocolo=DCOM\nAlias=QUELVO\nServidor=127.0.0.1\n"
           "[Sesion]\nUsuario=DEMO\nClave=clave-de-prueba\nEmpresa=1\n";
}

// Starts qbp-server on its installation folder's servidor.ini and waits
// until it listens; returns what it printed and logged.
inline QByteArray arrancarServidor(qbptest::ServerProcess &server)
{
    EXPECT_TRUE(server.start({QStringLiteral("--port"), QStringLiteral("0")}));
    const bool listening = server.waitListening();
    const QByteArray out = server.output().toUtf8();
    EXPECT_TRUE(listening) << out.toStdString();
    return out;
}

// One value of a query on the demo database file, read-only while the
// server may be writing; -1 when it cannot be read.
inline qint64 escalar(const QString &dbFile, const QString &sql)
{
    const QString name = QStringLiteral("e2e-escalar");
    qint64 value = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0).toLongLong();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Loans the run has written off.
inline qint64 marcados(const QString &dbFile)
{
    return escalar(dbFile, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'"));
}

// What a program run to its end left: its exit code (-1 when it crashed or
// was killed) and what it wrote.
struct Salida
{
    int code = -1;
    bool crashed = false;
    QString out, err;
};

// Runs `program` to its end; `mientras` is called every 50 ms while it runs
// (it may stop the program), and after `limiteMs` the program is killed as hung.
inline Salida ejecutar(const QString &program, const QStringList &args, const QProcessEnvironment &env, int limiteMs,
                       const std::function<void(QProcess &)> &mientras = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Salida s;
    if (!p.waitForStarted(10'000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return s;
    }
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning && !p.waitForFinished(50)) {
        if (mientras)
            mientras(p);
        if (p.state() != QProcess::NotRunning && clock.elapsed() > limiteMs) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << program.toStdString() << " did not finish";
            break;
        }
    }
    s.crashed = p.exitStatus() != QProcess::NormalExit;
    s.code = s.crashed ? -1 : p.exitCode();
    s.out = QString::fromUtf8(p.readAllStandardOutput());
    s.err = QString::fromUtf8(p.readAllStandardError());
    return s;
}

// The reference server as its own program on the test's installation
// folder, on the settings of servidor(), and the host shell's unattended
// mode for company 1 with the real plug-in. Skips outside ctest.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QBP_BINARY_DIR_OR_SKIP(bin);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QBP_HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        escribir(home.filePath(QStringLiteral("servidor.ini")), servidor());
        escribir(home.filePath(QStringLiteral("qbp-host.ini")), hostIni());
        arrancar();
    }
    void TearDown() override { server.reset(); }

    virtual QByteArray servidor() const = 0;

    // A new server on the installation folder; what it printed at start.
    void arrancar()
    {
        server = std::make_unique<qbptest::ServerProcess>(home.path());
        arranque = arrancarServidor(*server);
    }

    QString shellExe() const { return bin + QStringLiteral("/hostapp/qbp-host"); }
    QString plugin() const { return bin + QStringLiteral("/plugin/libQBpPdico.so"); }
    QString db() const { return home.filePath(QStringLiteral("qbpdico.db")); }

    // The shell's unattended run with `extra` options, on `e` (the test's
    // environment unless given).
    Salida shell(const QStringList &extra, const QProcessEnvironment &e, int limiteMs = 600'000,
                 const std::function<void(QProcess &)> &mientras = {})
    {
        return ejecutar(shellExe(),
                        QStringList{QStringLiteral("--guion"), QStringLiteral("--empresa"), QStringLiteral("1"),
                                    QStringLiteral("--biblioteca"), plugin()}
                            + extra,
                        e, limiteMs, mientras);
    }
    Salida shell(const QStringList &extra) { return shell(extra, env); }

    QString bin;
    QTemporaryDir home;
    QProcessEnvironment env;
    std::unique_ptr<qbptest::ServerProcess> server;
    QByteArray arranque;
};

} // namespace e2e
