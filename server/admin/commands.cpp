#include "server/admin/commands.h"

#include "server/admin/migrate.h"
#include "server/admin/check.h"
#include "server/config/serverconfig.h"

#include "platform/core/error.h"

#include <QFileInfo>
#include <cstdio>

namespace qbp::server::admin {

using namespace qbp::server::config;

namespace {

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void printLine(const QString &text)
{
    print(text + QLatin1Char('\n'));
}

} // namespace

int runCheck(const QString &settingsPath)
{
    QString text;
    const int errors = report(checkSettings(settingsPath), text);
    print(text);
    return errors == 0 ? 0 : 1;
}

int runMigrateToPg(const QString &settingsPath, const MigrationTarget &options)
{
    const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "qbp-server: No existe el archivo de configuración %s\n", qPrintable(path));
        return 1;
    }
    ServerSettings settings;
    try {
        settings = ServerSettings::load(path);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", e.what());
        return 1;
    }
    DatabaseSettings target = settings.database;
    target.kind = DatabaseSettings::Kind::PostgreSQL;
    if (!options.host.isEmpty())
        target.host = options.host;
    if (!options.port.isEmpty()) {
        bool ok = false;
        target.port = options.port.toInt(&ok);
        if (!ok || target.port <= 0 || target.port > 65535) {
            std::fprintf(stderr, "qbp-server: El puerto de PostgreSQL \"%s\" no es válido\n", qPrintable(options.port));
            return 1;
        }
    }
    if (!options.database.isEmpty())
        target.name = options.database;
    if (!options.user.isEmpty())
        target.user = options.user;
    const QString entry = qEnvironmentVariable("QBP_PG_CLAVE");
    if (!entry.isEmpty())
        target.password = entry;
    try {
        printLine(QStringLiteral("Migrando %1 a PostgreSQL %2@%3:%4/%5")
                  .arg(settings.database.file, target.user, target.host)
                  .arg(target.port)
                  .arg(target.name));
        const QVector<CopiedTable> tables = copySqliteToPostgres(settings.database, target, printLine);
        qint64 total = 0;
        for (const CopiedTable &t : tables)
            total += t.rows;
        printLine(QStringLiteral("Copiadas %1 tablas, %2 filas; las cuentas de filas coinciden en las dos bases.")
                  .arg(tables.size())
                  .arg(total));
        const QString stateFolder = QFileInfo(settings.database.file).absolutePath();
        pointSettingsAtPostgres(path, target, stateFolder);
        printLine(QStringLiteral("La configuración %1 usa ahora PostgreSQL; la anterior quedó en %2. "
                                 "Reinicie el servidor (systemctl restart qbp-server).")
                      .arg(path, previousSettingsCopy(path, stateFolder)));
        return 0;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: La migración a PostgreSQL falló: %s\n", e.what());
        return 1;
    }
}

} // namespace qbp::server::admin
