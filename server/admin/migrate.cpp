/*
 * Copies an SQLite database into PostgreSQL and rewrites the settings text to point at the result.
 * The copy goes through an emptiness check, the completion of the target's tables, and one
 * transaction that holds all rows until both sides count the same. The switch of the settings
 * comes after it and saves the old text before replacing it. The conditions for that switch are
 * gathered in one reader, which the writing function and a check that writes nothing both use, so
 * a caller can learn of a refusal before starting a long copy.
 */
#include "server/admin/migrate.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/core/privatefile.h"
#include "server/db/schema.h"
#include "server/db/sqlsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <sys/stat.h>
#include <unistd.h>

namespace qbp::server::admin {

using namespace qbp::server::config;
using namespace qbp::server::db;

namespace {

// Rows per INSERT. The number of bound values is this times the columns, so 8 columns make 2000
// values in a full statement.
constexpr int RowsPerStatement = 250;

// COUNT(*) yields one row even for an empty table, so the value can be read straight after the
// first next(). The name is inserted as text and must have passed requireName() or be the target's
// spelling of one that did.
qint64 countRows(QSqlDatabase db, const QString &table)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    execute(q);
    q.next();
    return q.value(0).toLongLong();
}

QStringList sqliteTables(QSqlDatabase db)
{
    // Selects real tables only and skips SQLite's own bookkeeping, sqlite_sequence for instance,
    // which has no place in PostgreSQL.
    QSqlQuery q = prepare(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"
                                             " AND name NOT LIKE 'sqlite%' ORDER BY name"));
    execute(q);
    QStringList tables;
    while (q.next())
        tables << q.value(0).toString();
    return tables;
}

// The target's table of the same name (PostgreSQL folds unquoted names to
// lower case), or empty.
QString targetTable(const QStringList &target, const QString &table)
{
    // Ignoring case pairs SQLite's "Clientes" with PostgreSQL's "clientes". The spelling returned
    // is the target's, which is the one its driver needs for a lookup.
    for (const QString &t : target)
        if (t.compare(table, Qt::CaseInsensitive) == 0)
            return t;
    return {};
}

// Only plain names travel into the statements.
void requireName(const QString &name)
{
    // Letters, digits and underscores, not starting with a digit. Names are neither quoted nor
    // bound in the statements, so a space, a quote or a semicolon in one would change the SQL.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plain.match(name).hasMatch())
        throw rtl::Exception(QStringLiteral("La base SQLite tiene un nombre de tabla o columna no admitido: \"%1\"").arg(name));
}

// Streams one table across in batches and returns how many rows it sent. It neither begins nor
// commits a transaction; copyTables() holds one around all the tables.
qint64 copyTable(QSqlDatabase src, QSqlDatabase dst, const QString &table, const std::function<void(const QString &)> &progress)
{
    QSqlQuery readText(src);
    // Forward-only reading lets Qt drop each row once it is passed, so memory use depends on the
    // batch and not on the size of the table.
    readText.setForwardOnly(true);
    if (!readText.exec(QStringLiteral("SELECT * FROM %1").arg(table)))
        throw rtl::Exception(QStringLiteral("No se pudo leer la tabla %1 de SQLite: %2").arg(table, readText.lastError().text()));
    // Taking the columns from the result of SELECT * ties names to positions: column i of the
    // INSERT receives value i of the row.
    const QSqlRecord record = readText.record();
    QStringList columns;
    for (int i = 0; i < record.count(); ++i) {
        requireName(record.fieldName(i));
        columns << record.fieldName(i);
    }
    const QString one =
        QStringLiteral("(") + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(QLatin1Char(',')));

    QList<QVariantList> rows;
    qint64 copied = 0;
    // Shares `rows` and `copied` with the loop below. It does nothing on an empty buffer, which is
    // what the closing call meets when the table is empty or its row count divides evenly by 250.
    auto dump = [&] {
        if (rows.isEmpty())
            return;
        // The text depends on how many rows are waiting, so it is built each time: 300 rows need
        // one statement with 250 groups and another with 50.
        QSqlQuery q = prepare(dst, head + QStringList(int(rows.size()), one).join(QLatin1Char(',')));
        for (const QVariantList &row : std::as_const(rows))
            for (const QVariant &v : row)
                q.addBindValue(v);
        execute(q);
        const qint64 before = copied;
        copied += rows.size();
        rows.clear();
        // Reports when the total enters a new block of 10,000. From 19750 to 20000 the quotient
        // goes from 1 to 2, so one line is sent; the next 39 full batches stay silent.
        if (progress && copied / 10000 != before / 10000)
            progress(QStringLiteral("  %1: %2 filas copiadas…").arg(table).arg(copied));
    };
    while (readText.next()) {
        QVariantList row;
        row.reserve(columns.size());
        for (int i = 0; i < columns.size(); ++i)
            row << readText.value(i);
        rows.push_back(std::move(row));
        if (rows.size() >= RowsPerStatement)
            dump();
    }
    // Sends the last, partly filled batch, which never reached the limit inside the loop.
    dump();
    return copied;
}

// A SQLite column type as PostgreSQL spells it.
QString postgresType(QString kind)
{
    kind = kind.trimmed();
    // A column declared without a type is legal in SQLite, but ADD COLUMN in PostgreSQL needs one.
    if (kind.isEmpty())
        return QStringLiteral("TEXT");
    if (kind.compare(QLatin1String("BLOB"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("BYTEA");
    return kind;
}

// What the SQLite file has and the PostgreSQL target lacks: a table (made
// from SQLite's own definition) or a column (added). The server's own set-up
// makes the target's tables first; this covers what a start of the server
// added to the installation later on.
void completeTarget(QSqlDatabase s, QSqlDatabase d, const QStringList &tables,
                    const std::function<void(const QString &)> &progress)
{
    for (const QString &table : tables) {
        if (targetTable(d.tables(), table).isEmpty()) {
            QSqlQuery q = prepare(s, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
            q.addBindValue(table);
            execute(q);
            // sqlite_master holds the CREATE TABLE text as it was given. If the row is gone, the
            // table is skipped here and the caller's check for missing tables raises afterwards.
            if (!q.next())
                continue;
            QString ddl = q.value(0).toString();
            // Removes the SQLite-only clause after the closing parenthesis and keeps the
            // parenthesis. Only the end of the statement can match, so the column definitions are
            // not touched.
            ddl.replace(
                QRegularExpression(QStringLiteral("\\)\\s*WITHOUT\\s+ROWID\\s*$"), QRegularExpression::CaseInsensitiveOption),
                QStringLiteral(")"));
            // BYTEA is PostgreSQL's binary type. Matching whole words leaves an identifier such as
            // blob_size alone.
            ddl.replace(QRegularExpression(QStringLiteral("\\bBLOB\\b"), QRegularExpression::CaseInsensitiveOption),
                        QStringLiteral("BYTEA"));
            if (progress)
                progress(QStringLiteral("Creando la tabla %1 como la tiene SQLite").arg(table));
            execute(d, ddl);
            continue;
        }
        // The record is looked up under the target's spelling, and its columns are then compared
        // with those of SQLite.
        const QSqlRecord inTarget = d.record(targetTable(d.tables(), table));
        QSqlQuery columns(s);
        if (!columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            throw rtl::Exception(QStringLiteral("No se pudieron leer las columnas de la tabla %1 de SQLite").arg(table));
        while (columns.next()) {
            // table_info gives the name as value 1, the declared type as 2 and the default
            // expression as 4. The name is checked because it goes into the ALTER TABLE as text.
            const QString name = columns.value(1).toString();
            requireName(name);
            // Tries the folded name first, as PostgreSQL stores an unquoted "FechaAlta" as
            // "fechaalta", then the exact one.
            if (inTarget.contains(name.toLower()) || inTarget.contains(name))
                continue;
            QString sql =
                QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, name, postgresType(columns.value(2).toString()));
            // This is already an SQL expression, quotes included, so it goes in as it is: a TEXT
            // column with default 'x' ends in "TEXT DEFAULT 'x'".
            const QVariant byDefault = columns.value(4);
            if (!byDefault.isNull() && !byDefault.toString().isEmpty())
                sql += QStringLiteral(" DEFAULT ") + byDefault.toString();
            if (progress)
                progress(QStringLiteral("Agregando la columna %1.%2").arg(table, name));
            execute(d, sql);
        }
    }
}

} // namespace

namespace {

// Only into an empty database: checked before anything is added to it. A
// target that already holds exactly the rows of every table is the copy of
// an earlier run whose switch of the settings failed: its counts are
// returned, and only the switch is left to do. Empty: the target is empty.
QVector<CopiedTable> earlierCopy(Database &dst, QSqlDatabase &s, QSqlDatabase &d, const QStringList &tables)
{
    QVector<CopiedTable> there;
    // Keeps the first table found with rows, for the message, and while it stays empty it means
    // that the target holds nothing.
    QString withRows;
    bool complete = true;
    for (const QString &table : tables) {
        const QString other = targetTable(d.tables(), table);
        // A missing table gets -1 instead of 0. Otherwise an empty table in SQLite would match one
        // that does not exist in the target, and the copy would wrongly pass as complete.
        const qint64 alreadyThere = other.isEmpty() ? -1 : countRows(d, other);
        if (alreadyThere > 0 && withRows.isEmpty())
            withRows = QStringLiteral("tabla %1 con %2 filas").arg(table).arg(alreadyThere);
        // Once one table differs the rest of SQLite is no longer counted, because && stops early.
        // The loop still goes on, since a later table may be the first one with rows.
        complete = complete && alreadyThere == countRows(s, table);
        there.push_back({table, alreadyThere});
    }
    // Tested before `complete`, because a target with empty tables usually differs from SQLite and
    // yet is the normal case for a first copy.
    if (withRows.isEmpty())
        return {};
    if (!complete)
        throw rtl::Exception(QStringLiteral("La base %1 ya tiene datos (%2) que no son una copia completa de la base "
                                            "SQLite: la migración solo copia a una base vacía; use una base nueva "
                                            "(createdb) o vacíe esta")
                                 .arg(dst.describe(), withRows));
    return there;
}

// Every table in one transaction, kept only when both sides count the same.
QVector<CopiedTable> copyTables(QSqlDatabase &s, QSqlDatabase &d, const QStringList &tables, const QStringList &inTarget,
                                const std::function<void(const QString &)> &progress)
{
    QVector<CopiedTable> copied;
    // One transaction spans all tables, so a failure in the last one also discards the rows of the
    // first. The schema was completed before this and is not covered.
    Transaction tx(d);
    for (const QString &table : tables) {
        const qint64 n = copyTable(s, d, table, progress);
        copied.push_back({table, n});
        if (progress)
            progress(QStringLiteral("%1: %2 filas").arg(table).arg(n));
    }
    // The counts, both sides, before anything is kept.
    for (const CopiedTable &t : std::as_const(copied)) {
        const qint64 here = countRows(s, t.name);
        const qint64 there = countRows(d, targetTable(inTarget, t.name));
        // Three numbers must agree: rows sent, rows in SQLite now and rows in PostgreSQL. If 500
        // were sent and SQLite has since grown to 502, the copy is out of date and the commit is
        // not reached.
        if (here != there || there != t.rows)
            throw rtl::Exception(QStringLiteral("La tabla %1 tiene %2 filas en SQLite y %3 en PostgreSQL: la "
                                                "migración se deshizo, nada quedó en PostgreSQL")
                                     .arg(t.name)
                                     .arg(here)
                                     .arg(there));
    }
    tx.commit();
    return copied;
}

} // namespace

// The order is fixed: refuse unsuitable databases, create the schema, check the names, look for an
// earlier copy, complete the target, then move the rows. The earlier copy must be looked for
// before completeTarget(), so that a refused database gets no extra tables or columns from it.
QVector<CopiedTable> copySqliteToPostgres(const DatabaseSettings &source, const DatabaseSettings &target,
                                          const std::function<void(const QString &)> &progress)
{
    if (source.kind != DatabaseSettings::Kind::SQLite)
        throw rtl::Exception(QStringLiteral("La configuración no usa SQLite ([BaseDatos] Tipo=SQLITE): no hay nada "
                                            "que migrar"));
    if (target.kind != DatabaseSettings::Kind::PostgreSQL)
        throw rtl::Exception(QStringLiteral("El destino de la migración debe ser PostgreSQL"));
    // Checked before the connection is opened, because SQLite by default creates a file that does
    // not exist and the migration would then copy an empty database.
    if (!QFileInfo::exists(source.file))
        throw rtl::Exception(QStringLiteral("No existe la base SQLite %1").arg(source.file));

    Database src(source);
    Database dst(target);
    QSqlDatabase s = src.connection();
    QSqlDatabase d = dst.connection();
    // Done outside the row transaction, so the empty tables remain after a failed copy. The next
    // run finds them without rows and can go on.
    if (!hasSchema(dst)) {
        if (progress)
            progress(QStringLiteral("Creando las tablas en %1").arg(dst.describe()));
        createSchema(dst);
    }
    const QStringList tables = sqliteTables(s);
    // All names are checked up front, as the counts in earlierCopy() already put them into SQL.
    for (const QString &table : tables)
        requireName(table);
    const QVector<CopiedTable> earlier = earlierCopy(dst, s, d, tables);
    // An empty result means the target has no rows and the copy goes ahead; otherwise the counts
    // of the earlier run serve as this one's result.
    if (!earlier.isEmpty()) {
        if (progress)
            progress(QStringLiteral("La base %1 ya tiene todas las filas de la base SQLite (una migración anterior las "
                                    "copió): no se copian de nuevo")
                         .arg(dst.describe()));
        return earlier;
    }
    completeTarget(s, d, tables, progress);
    // Listed again after completeTarget(), so that it includes the tables just added. copyTables()
    // uses the same list for its counts.
    const QStringList inTarget = d.tables();
    for (const QString &table : tables)
        if (targetTable(inTarget, table).isEmpty())
            throw rtl::Exception(QStringLiteral("La base %1 no tiene la tabla %2 de la base SQLite: "
                                                "migre a una base vacía o creada por esta versión del servidor")
                                     .arg(dst.describe(), table));

    const QVector<CopiedTable> copied = copyTables(s, d, tables, inTarget, progress);
    // The server's own tables only: ANALYZE of the whole database warns
    // about every catalogue that the role does not own.
    execute(d, QStringLiteral("ANALYZE ") + d.tables(QSql::Tables).join(QStringLiteral(", ")));
    return copied;
}

namespace {

using Entries = QList<QPair<QString, QString>>;

// The settings text with `values` as its [BaseDatos] entries, line by line,
// so the comments and the other sections stay.
QByteArray withDatabaseEntries(const QByteArray &original, const Entries &values)
{
    const QString text = QString::fromUtf8(original);
    // A single CRLF anywhere makes the whole result use CRLF, so a file with mixed line ends comes
    // out uniform.
    const bool crlf = text.contains(QStringLiteral("\r\n"));
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r?\n")));
    // The newline that closes the text leaves an empty last piece. It is dropped because the join
    // below adds a final newline itself; an empty file is left with no lines at all.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    static const QRegularExpression groupPattern(QStringLiteral("^\\s*\\[([^\\]]*)\\]"));
    // The key must not begin with ; or #, which keeps commented entries out, and blanks around it
    // are not captured: " Base = ventas" gives "Base".
    static const QRegularExpression keyPattern(QStringLiteral("^\\s*([^=;#\\s][^=]*?)\\s*="));
    QStringList output;
    QSet<QString> written;
    bool inDatabase = false, hadDatabase = false;
    // Writes the entries that no line of the file supplied, at the point the output has reached.
    // It therefore has to run before the next header is added.
    auto addMissing = [&] {
        for (const auto &[entry, value] : values)
            if (!written.contains(entry))
                output << entry + QLatin1Char('=') + value;
    };
    for (const QString &line : std::as_const(lines)) {
        const QRegularExpressionMatch sec = groupPattern.match(line);
        if (sec.hasMatch()) {
            // Closing the section comes before its flag changes: with [BaseDatos] followed by
            // [Red], the missing entries land above [Red].
            if (inDatabase)
                addMissing();
            // Blanks and case are ignored, so "[ basedatos ]" also counts as the section.
            inDatabase = sec.captured(1).trimmed().compare(QLatin1String("BaseDatos"), Qt::CaseInsensitive) == 0;
            hadDatabase = hadDatabase || inDatabase;
            output << line;
            continue;
        }
        if (inDatabase) {
            const QRegularExpressionMatch k = keyPattern.match(line);
            if (k.hasMatch()) {
                const QString entry = k.captured(1);
                bool replaced = false;
                for (const auto &[name, value] : values) {
                    // Keys are matched without regard to case and rewritten with the name from
                    // `values`. Of "Puerto=1" and "puerto=2" the first becomes the new port and
                    // the second disappears, as both set `replaced`. A key outside the list, such
                    // as Archivo, falls through and is kept.
                    if (name.compare(entry, Qt::CaseInsensitive) == 0) {
                        if (!written.contains(name))
                            output << name + QLatin1Char('=') + value;
                        written.insert(name);
                        replaced = true;
                    }
                }
                if (replaced)
                    continue;
            }
        }
        output << line;
    }
    // Needed when [BaseDatos] is the last section, because no later header closes it.
    if (inDatabase)
        addMissing();
    // A file without the section gets it at the end, with all the entries below it.
    if (!hadDatabase) {
        output << QStringLiteral("[BaseDatos]");
        addMissing();
    }
    const QString nl = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    return (output.join(nl) + nl).toUtf8();
}

// Writes `data` to `path` with the owner and mode `st` of `settingsPath`.
void writePrivately(const QString &path, const QByteArray &data, const struct stat &st, const QString &settingsPath)
{
    // Never readable by others, not even for a moment.
    const mode_t previousUmask = ::umask(077);
    // Puts the process-wide umask back on every way out, the exceptions below included; otherwise
    // later files of the process would be created with 077.
    struct RestoreUmask
    {
        mode_t m;
        ~RestoreUmask() { ::umask(m); }
    } restore{previousUmask};
    QSaveFile out(path);
    // A settings folder the service's user cannot write (root's, as the
    // package makes it): the file itself is rewritten.
    out.setDirectWriteFallback(true);
    // A short write counts as a failure too. Without the direct fallback, QSaveFile replaces the
    // file only in commit(), so an error before that leaves the old content in place.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
        throw rtl::Exception(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(path, out.errorString()));
    // The same owner and mode as the settings had: the service's user
    // must still read them, nobody else.
    const QByteArray p = QFile::encodeName(path);
    // Only the permission bits of the mode are passed on: 0100640 & 07777 is 0640. The umask does
    // not affect chmod. The owner is restored only as root, where a newly created file would
    // otherwise belong to root.
    if (::chmod(p.constData(), st.st_mode & 07777) != 0
        || (::geteuid() == 0 && ::chown(p.constData(), st.st_uid, st.st_gid) != 0))
        throw rtl::Exception(
            QStringLiteral("No se pudieron dar al archivo %1 el dueño y los permisos de %2").arg(path, settingsPath));
}

} // namespace

namespace {

// The settings' text and mode, refused when pointSettingsAtPostgres could not
// write them.
QByteArray readSwitchableSettings(const QString &settingsPath, const DatabaseSettings &target, const QString &stateFolder,
                                  struct stat &st)
{
    // Gathers everything that can refuse the switch ahead of any writing. On success the caller
    // receives the exact bytes, for the saved copy, and in `st` the owner and mode for both files.
    QFile in(settingsPath);
    if (!in.open(QIODevice::ReadOnly))
        throw rtl::Exception(
            QStringLiteral("No se pudo leer el archivo de configuración %1: %2").arg(settingsPath, in.errorString()));
    const QByteArray original = in.readAll();
    in.close();
    if (::stat(QFile::encodeName(settingsPath).constData(), &st) != 0)
        throw rtl::Exception(QStringLiteral("No se pudo leer el archivo de configuración %1").arg(settingsPath));
    // The condition applies only when a password is to be written; without one, a file that others
    // can read is accepted.
    if (!target.password.isEmpty() && !rtl::isOwnerOnly(settingsPath))
        throw rtl::Exception(QStringLiteral("El archivo de configuración %1 lo pueden leer otros usuarios: no se "
                                            "escribe allí la clave; déjelo solo para su dueño (chmod 600 %1)")
                                 .arg(settingsPath));
    // Rewritten in place when its folder takes no new file.
    const QFileInfo settings(settingsPath);
    const auto writable = [](const QString &path, int how) { return ::access(QFile::encodeName(path).constData(), how) == 0; };
    // Either permission will do: a writable folder allows a new file to replace the old one, a
    // writable file allows rewriting in place. Only when both are lacking is the switch refused.
    if (!writable(settings.absolutePath(), W_OK | X_OK) && !writable(settingsPath, W_OK))
        throw rtl::Exception(QStringLiteral("No se puede escribir el archivo de configuración %1").arg(settingsPath));
    // When the settings' folder is not writable this path lies in the state or installation
    // folder, which then has to accept a new file itself.
    const QFileInfo copy(previousSettingsCopy(settingsPath, stateFolder));
    if (!writable(copy.absolutePath(), W_OK | X_OK))
        throw rtl::Exception(QStringLiteral("No se puede guardar la configuración anterior en %1: la carpeta no "
                                            "admite archivos nuevos")
                                 .arg(copy.absoluteFilePath()));
    return original;
}

} // namespace

// Raises for the same reasons as the switch itself but writes nothing; the text and the mode it
// reads are discarded. Permissions can change afterwards, so passing here does not replace the
// checks made at the switch.
void checkSettingsSwitch(const QString &settingsPath, const DatabaseSettings &target, const QString &stateFolder)
{
    struct stat st = {};
    readSwitchableSettings(settingsPath, target, stateFolder, st);
}

void pointSettingsAtPostgres(const QString &settingsPath, const DatabaseSettings &target, const QString &stateFolder)
{
    struct stat st = {};
    // The checks run again here, and the text is read at this moment, so edits made to the file
    // since an earlier check are carried into the new one.
    const QByteArray original = readSwitchableSettings(settingsPath, target, stateFolder, st);

    // The order here is the order in which missing entries are appended to the section.
    Entries values{{QStringLiteral("Tipo"), QStringLiteral("PG")},
                   {QStringLiteral("Servidor"), target.host},
                   {QStringLiteral("Puerto"), QString::number(target.port)},
                   {QStringLiteral("Base"), target.name},
                   {QStringLiteral("Usuario"), target.user}};
    // Leaving the entry out keeps whatever Clave line the file has; an empty value would overwrite
    // it.
    if (!target.password.isEmpty())
        values.push_back({QStringLiteral("Clave"), target.password});
    const QByteArray replacement = withDatabaseEntries(original, values);
    // A copy left by an earlier run whose switch failed holds the same text.
    const QString copy = previousSettingsCopy(settingsPath, stateFolder);
    QFile::remove(copy);
    // The old text is saved before the settings are replaced, so a failure while saving leaves the
    // server's configuration unchanged.
    writePrivately(copy, original, st, settingsPath);
    writePrivately(settingsPath, replacement, st, settingsPath);
}

// Derives the path from the folder's permissions at the time of the call and creates nothing. As
// long as they stay the same, the check, the switch and a later message get the same answer.
QString previousSettingsCopy(const QString &settingsPath, const QString &stateFolder)
{
    const QFileInfo settings(settingsPath);
    // A new file needs write and search permission on the folder. With both, "server.ini" gets
    // "server.ini.sqlite" beside it; without them, that name goes into `stateFolder` or, if it is
    // empty, the installation folder.
    if (::access(QFile::encodeName(settings.absolutePath()).constData(), W_OK | X_OK) == 0)
        return settingsPath + QStringLiteral(".sqlite");
    const QString name = settings.fileName() + QStringLiteral(".sqlite");
    return stateFolder.isEmpty() ? rtl::installationPath(name) : QDir(stateFolder).filePath(name);
}

} // namespace qbp::server::admin
