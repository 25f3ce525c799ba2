/*
 * Runs three administrator commands and turns each outcome into 0 for success or 1 for failure.
 * The settings check hands its findings to report and prints the text. The migration builds a
 * PostgreSQL target from the settings plus overrides, copies the rows, and only then switches the
 * settings file. The company command validates its arguments before it opens the database. Results
 * go to stdout, while refusals and caught exceptions go to stderr.
 */
#include "server/admin/commands.h"

#include "server/admin/check.h"
#include "server/admin/migrate.h"
#include "server/config/serverconfig.h"
#include "server/db/grants.h"
#include "server/db/sqlsupport.h"

#include "platform/core/error.h"

#include <QFileInfo>
#include <cstdio>

namespace qbp::server::admin {

using namespace qbp::server::config;

namespace {

void print(const QString &text)
{
    // The text goes out as UTF-8 whatever the locale, and the flush below makes progress lines
    // appear at once even when stdout is redirected.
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
    // Warnings alone still give 0, because report counts only errors; three errors give 1, not 3.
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
    // The target starts as a copy of the settings' own database entry, so an option left empty
    // keeps the configured value. The kind is forced because the source entry describes SQLite.
    DatabaseSettings target = settings.database;
    target.kind = DatabaseSettings::Kind::PostgreSQL;
    if (!options.host.isEmpty())
        target.host = options.host;
    if (!options.port.isEmpty()) {
        bool ok = false;
        target.port = options.port.toInt(&ok);
        // "54x" fails the conversion and "70000" the range. A port taken from the settings does
        // not pass through this test.
        if (!ok || target.port <= 0 || target.port > 65535) {
            std::fprintf(stderr, "qbp-server: El puerto de PostgreSQL \"%s\" no es válido\n", qPrintable(options.port));
            return 1;
        }
    }
    if (!options.database.isEmpty())
        target.name = options.database;
    if (!options.user.isEmpty())
        target.user = options.user;
    // MigrationTarget has no password field, so this variable is the only override. Unset and
    // empty count the same and keep the settings' password.
    const QString entry = qEnvironmentVariable("QBP_PG_CLAVE");
    if (!entry.isEmpty())
        target.password = entry;
    try {
        printLine(QStringLiteral("Migrando %1 a PostgreSQL %2@%3:%4/%5")
                      .arg(settings.database.file, target.user, target.host)
                      .arg(target.port)
                      .arg(target.name));
        // Every refusal comes before the first row is copied.
        const QString stateFolder = QFileInfo(settings.database.file).absolutePath();
        checkSettingsSwitch(path, target, stateFolder);
        const QVector<CopiedTable> tables = copySqliteToPostgres(settings.database, target, printLine);
        qint64 total = 0;
        for (const CopiedTable &t : tables)
            total += t.rows;
        printLine(QStringLiteral("Copiadas %1 tablas, %2 filas; las cuentas de filas coinciden en las dos bases.")
                      .arg(tables.size())
                      .arg(total));
        // The switch must follow the copy: if the copy throws, control goes to the catch and this
        // call never touches the settings.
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

int runGrantCompany(const QString &settingsPath, const QString &user, const QString &company, bool grant)
{
    bool ok = false;
    const int code = company.toInt(&ok);
    // Empty or non-numeric text leaves ok false, so a missing company number is refused here, as
    // are 0 and 32768.
    if (!ok || code < 1 || code > 32767) {
        std::fprintf(stderr, "qbp-server: La empresa \"%s\" no es válida (indique --empresa N)\n", qPrintable(company));
        return 1;
    }
    // Normalise before measuring: " ana " becomes "ANA", three characters, and passes the limit of
    // eight.
    const QString who = user.trimmed().toUpper();
    if (who.isEmpty() || who.size() > 8) {
        std::fprintf(stderr, "qbp-server: El usuario \"%s\" no es válido\n", qPrintable(user));
        return 1;
    }
    try {
        const ServerSettings settings = ServerSettings::load(settingsPath);
        db::Database database(settings.database);
        db::upgradeGrants(database);
        // Granting a company already held, or revoking one not held, only changes the message;
        // both still return 0, so repeating the command is harmless.
        if (grant) {
            const bool added = db::grantCompany(database, who, code);
            printLine(added ? QStringLiteral("Empresa %1 asignada al usuario %2.").arg(code).arg(who)
                            : QStringLiteral("El usuario %2 ya tenía la empresa %1.").arg(code).arg(who));
        } else {
            const bool removed = db::revokeCompany(database, who, code);
            printLine(removed ? QStringLiteral("Empresa %1 retirada al usuario %2; sus sesiones en ella ya no la alcanzan.")
                                    .arg(code)
                                    .arg(who)
                              : QStringLiteral("El usuario %2 no tenía la empresa %1.").arg(code).arg(who));
        }
        return 0;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", e.what());
        return 1;
    }
}

} // namespace qbp::server::admin
