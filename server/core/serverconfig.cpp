/*
 * Lays the values of an INI file over those a new settings object starts with. An absent key
 * mostly keeps the starting value, which is passed as the fallback, but the passwords and the demo
 * user fall back to empty text. Puerto, Usuario and Clave occur in two groups, so each read has to
 * stay between its own beginGroup and endGroup.
 */
#include "server/core/serverconfig.h"

#include "platform/core/installation.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace qbp::server {

QString ServerSettings::defaultPath()
{
    return rtl::installationPath(QStringLiteral("servidor.ini"));
}

ServerSettings ServerSettings::load(const QString &path)
{
    ServerSettings s;
    const QString file = path.isEmpty() ? defaultPath() : path;
    s.database.file = rtl::installationPath(QStringLiteral("qbpdico.db"));
    // The database path is set before this test, so a missing INI file is no error and still
    // yields a file to open.
    if (!QFileInfo::exists(file))
        return s;

    QSettings ini(file, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Servidor"));
    s.address = ini.value(QStringLiteral("Direccion"), s.address).toString();
    s.port = ini.value(QStringLiteral("Puerto"), s.port).toInt();
    s.pauseMsPerLoan = ini.value(QStringLiteral("PausaPorPrestamoMs"), s.pauseMsPerLoan).toInt();
    // Kept within 1 to 32: 0, or text that toInt turns into 0, becomes 1, and 100 becomes 32.
    s.runConnections = qBound(1, ini.value(QStringLiteral("ConexionesPorProceso"), s.runConnections).toInt(), 32);
    s.passwordIterations = qMax(1, ini.value(QStringLiteral("IteracionesClave"), s.passwordIterations).toInt());
    ini.endGroup();

    ini.beginGroup(QStringLiteral("BaseDatos"));
    const QString kind = ini.value(QStringLiteral("Tipo"), QStringLiteral("SQLITE")).toString().trimmed().toUpper();
    // Blanks and case no longer count here, so " pg " selects PostgreSQL; text matching neither
    // name means SQLite.
    s.database.kind = (kind == QLatin1String("PG") || kind == QLatin1String("POSTGRESQL"))
                          ? DatabaseSettings::Kind::PostgreSQL
                          : DatabaseSettings::Kind::SQLite;
    const QString dbFile = ini.value(QStringLiteral("Archivo")).toString();
    // A relative path is resolved against the installation, not the working directory.
    if (!dbFile.isEmpty())
        s.database.file = QDir::isAbsolutePath(dbFile) ? dbFile : rtl::installationPath(dbFile);
    s.database.host = ini.value(QStringLiteral("Servidor"), s.database.host).toString();
    s.database.port = ini.value(QStringLiteral("Puerto"), s.database.port).toInt();
    s.database.name = ini.value(QStringLiteral("Base"), s.database.name).toString();
    s.database.user = ini.value(QStringLiteral("Usuario"), s.database.user).toString();
    s.database.password = ini.value(QStringLiteral("Clave")).toString();
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Demo"));
    s.demo.user = ini.value(QStringLiteral("Usuario")).toString();
    s.demo.password = ini.value(QStringLiteral("Clave")).toString();
    s.demo.loans = ini.value(QStringLiteral("Prestamos"), s.demo.loans).toInt();
    ini.endGroup();
    return s;
}

} // namespace qbp::server
