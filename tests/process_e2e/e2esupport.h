// What the end-to-end tests share: the application object, owner-only
// settings files, the reference server started as its own program on a
// fresh demo database, and single values read back from that database.

#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace e2e {

inline QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "test_process_e2e";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *instance = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

// Settings files hold passwords: readable by their owner only.
inline void escribir(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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

// Starts qbp-server and waits until it listens; returns what it printed.
inline QByteArray arrancarServidor(QProcess &server, const QProcessEnvironment &env, const QString &bin)
{
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(bin + QStringLiteral("/server/qbp-server"), {QStringLiteral("--port"), QStringLiteral("0")});
    EXPECT_TRUE(server.waitForStarted(10'000));
    QByteArray out;
    while (!out.contains("escuchando") && server.state() == QProcess::Running)
        if (server.waitForReadyRead(120'000))
            out += server.readAll();
    EXPECT_TRUE(out.contains("escuchando")) << out.toStdString();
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

} // namespace e2e
