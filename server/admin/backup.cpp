/*
 * Copies the server's database out to a backup file and back in, for both kinds of database the
 * settings allow. The two command functions go through settingsCommand, which loads the settings,
 * runs the copy, prints its closing sentence and turns an rtl::Exception into exit code 1. For
 * SQLite both directions share openSqlite, copyPages and requireServerDatabase; only the roles of
 * source and target swap, and the check falls on the backup file each time: after a backup, before
 * a restore. For PostgreSQL the work is done by pg_dump or pg_restore, started through runPgTool.
 */
#include "server/admin/backup.h"

#include "platform/core/error.h"
#include "server/db/sqlsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>
#include <sys/stat.h>

namespace qbp::server::admin {

using namespace config;
using namespace db;

namespace {

// Owns one connection and closes it on every way out, exceptions included. Closing a null pointer
// does nothing, so a handle that was never opened is fine. Do not copy it: two copies would close
// the same connection twice.
struct SqliteHandle
{
    sqlite3 *db = nullptr;
    ~SqliteHandle() { sqlite3_close_v2(db); }
};

void openSqlite(SqliteHandle &h, const QString &path, int flags)
{
    // SQLite usually hands back a connection even when opening fails, and it carries the error
    // text; the caller's handle still closes it. The pointer is null only when memory ran out.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h.db, flags, nullptr) != SQLITE_OK)
        throw rtl::Exception(QStringLiteral("No se pudo abrir la base SQLite %1: %2")
                                 .arg(path, QString::fromUtf8(h.db ? sqlite3_errmsg(h.db) : "sin memoria")));
    sqlite3_busy_timeout(h.db, 30000);
}

// Copies every page of `from` into `to` (SQLite's online backup API: the
// source stays usable; a change during the copy restarts it).
int copyPages(sqlite3 *from, sqlite3 *to, const QString &what)
{
    sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
    if (!b)
        throw rtl::Exception(QStringLiteral("No se pudo iniciar %1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(to))));
    int rc = SQLITE_OK;
    do {
        // Each step copies up to 1024 pages: 2500 pages take three steps, of 1024, 1024 and 452,
        // and the last returns SQLITE_DONE. A busy or locked database is not a failure: the loop
        // sleeps 50 ms and tries the same step again, without a limit on attempts. Any other code
        // ends the loop.
        rc = sqlite3_backup_step(b, 1024);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // The count must be read before sqlite3_backup_finish, which frees b. Finishing comes before
    // the throw so that a failed copy releases its locks too.
    const int pages = sqlite3_backup_pagecount(b);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw rtl::Exception(QStringLiteral("%1 falló: %2").arg(what, QString::fromUtf8(sqlite3_errstr(rc))));
    return pages;
}

// First column of the first row as text. A statement that cannot be prepared, fails or finds no
// row gives an empty string, so callers compare with the one value they accept.
QString singleValue(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    QString value;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return value;
}

// A file that SQLite reads as a database holding the server's users.
void requireServerDatabase(sqlite3 *db, const QString &path)
{
    if (singleValue(db, "PRAGMA quick_check") != QLatin1String("ok"))
        throw rtl::Exception(QStringLiteral("%1 no es una base SQLite íntegra").arg(path));
    if (singleValue(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'GN_USUAR'") != QLatin1String("1"))
        throw rtl::Exception(
            QStringLiteral("%1 no es un respaldo de la base del servidor (no tiene la tabla GN_USUAR)").arg(path));
}

// Runs a PostgreSQL client program with the settings' connection; the
// password goes through a password file of its own, never the command line.
void runPgTool(const QString &program, QStringList args, const DatabaseSettings &db)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!db.password.isEmpty()) {
        const QString passFile = dir.filePath(QStringLiteral("pgpass"));
        QFile f(passFile);
        if (!dir.isValid() || !f.open(QIODevice::WriteOnly))
            throw rtl::Exception(QStringLiteral("No se pudo preparar la clave para %1").arg(program));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // In a password file ':' separates fields and '\' escapes. Backslashes are doubled first,
        // or those added for the colons would be doubled too: a:b\c becomes a\:b\\c.
        auto esc = [](QString s) {
            return s.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char(':'), QLatin1String("\\:"));
        };
        f.write(QStringLiteral("*:*:*:%1:%2\n").arg(esc(db.user), esc(db.password)).toUtf8());
        f.close();
        env.insert(QStringLiteral("PGPASSFILE"), passFile);
    }
    // libpq prefers PGPASSWORD to the password file, so an inherited value would override the
    // settings.
    env.remove(QStringLiteral("PGPASSWORD"));
    args << QStringLiteral("--host=%1").arg(db.host) << QStringLiteral("--port=%1").arg(db.port)
         << QStringLiteral("--username=%1").arg(db.user) << QStringLiteral("--no-password");
    QProcess p;
    p.setProcessEnvironment(env);
    // Only standard output is passed through; standard error stays readable for the message below.
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    p.start(program, args);
    if (!p.waitForStarted())
        throw rtl::Exception(
            QStringLiteral("No se pudo ejecutar %1 (paquete postgresql-client): %2").arg(program, p.errorString()));
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw rtl::Exception(QStringLiteral("%1 terminó con error (%2): %3")
                                 .arg(program)
                                 .arg(p.exitCode())
                                 .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed()));
}

void requireNew(const QString &destination)
{
    if (QFileInfo::exists(destination))
        throw rtl::Exception(QStringLiteral("%1 ya existe: el respaldo no sobrescribe ningún archivo").arg(destination));
}

} // namespace

QString backupDatabase(const DatabaseSettings &database, const QString &destination)
{
    requireNew(destination);
    // The mask makes the new file owner-only from its creation, and pg_dump inherits it. It
    // belongs to the whole process, so Restore puts the old one back on return and on exception.
    const mode_t before = ::umask(077);
    struct Restore
    {
        mode_t m;
        ~Restore() { ::umask(m); }
    } restore{before};
    if (database.kind == DatabaseSettings::Kind::PostgreSQL) {
        runPgTool(QStringLiteral("pg_dump"),
                  {QStringLiteral("--format=custom"), QStringLiteral("--file=%1").arg(destination),
                   QStringLiteral("--dbname=%1").arg(database.name)},
                  database);
        return QStringLiteral("Respaldo de PostgreSQL %1 en %2 (pg_dump, formato personalizado).")
            .arg(database.name, destination);
    }
    if (!QFileInfo::exists(database.file))
        throw rtl::Exception(QStringLiteral("No existe la base de datos %1").arg(database.file));
    SqliteHandle from, to;
    openSqlite(from, database.file, SQLITE_OPEN_READWRITE);
    openSqlite(to, destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    try {
        const int pages = copyPages(from.db, to.db, QStringLiteral("El respaldo"));
        requireServerDatabase(to.db, destination);
        return QStringLiteral("Respaldo de %1 en %2: %3 páginas, íntegro.").arg(database.file, destination).arg(pages);
    } catch (...) {
        // The half-made or rejected copy is closed before it is removed. The pointer is then
        // cleared, because the handle's destructor still runs and would close it again.
        sqlite3_close_v2(to.db);
        to.db = nullptr;
        QFile::remove(destination);
        throw;
    }
}

QString restoreDatabase(const DatabaseSettings &database, const QString &source)
{
    if (!QFileInfo::exists(source))
        throw rtl::Exception(QStringLiteral("No existe el respaldo %1").arg(source));
    if (database.kind == DatabaseSettings::Kind::PostgreSQL) {
        // With one transaction and a stop at the first error, a failed restore leaves the earlier
        // contents in place. --if-exists lets --clean work on a database that lacks some of the
        // tables.
        runPgTool(QStringLiteral("pg_restore"),
                  {QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("--no-owner"),
                   QStringLiteral("--single-transaction"), QStringLiteral("--exit-on-error"),
                   QStringLiteral("--dbname=%1").arg(database.name), source},
                  database);
        Database db(database);
        QSqlDatabase c = db.connection();
        execute(c, QStringLiteral("ANALYZE ") + c.tables(QSql::Tables).join(QStringLiteral(", ")));
        return QStringLiteral("Restaurado %1 en PostgreSQL %2 (pg_restore), con sus estadísticas (ANALYZE).")
            .arg(source, database.name);
    }
    SqliteHandle from, to;
    openSqlite(from, source, SQLITE_OPEN_READONLY);
    // The source is checked before the target is opened, so a wrong file is refused while the
    // server's database is still untouched.
    requireServerDatabase(from.db, source);
    openSqlite(to, database.file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int pages = copyPages(from.db, to.db, QStringLiteral("La restauración"));
    return QStringLiteral("Restaurado %1 en %2: %3 páginas.").arg(source, database.file).arg(pages);
}

namespace {

// Runs body with the database settings and prints the text it returns. The file's existence is
// tested before loading, so a mistyped path is reported as such. An empty path means the default
// one.
template <typename F>
int settingsCommand(const QString &settingsPath, F &&body)
{
    try {
        const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
        if (!QFileInfo::exists(path))
            throw rtl::Exception(QStringLiteral("No existe el archivo de configuración %1").arg(path));
        std::printf("%s\n", qPrintable(body(ServerSettings::load(path).database)));
        return 0;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", qPrintable(e.message()));
        return 1;
    }
}

} // namespace

int mandatoRespaldar(const QString &settingsPath, const QString &destination)
{
    return settingsCommand(settingsPath, [&](const DatabaseSettings &db) { return backupDatabase(db, destination); });
}

int mandatoRestaurar(const QString &settingsPath, const QString &source)
{
    return settingsCommand(settingsPath, [&](const DatabaseSettings &db) { return restoreDatabase(db, source); });
}

} // namespace qbp::server::admin
