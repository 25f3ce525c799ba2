// What the end-to-end tests share: owner-only settings files, the reference
// server started as its own program on a fresh demo database, and single
// values read back from that database.

#pragma once

#include "support/serverprocess.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace e2e {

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

} // namespace e2e
