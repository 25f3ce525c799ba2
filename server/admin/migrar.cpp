/*
 * Moves an SQLite database into PostgreSQL and, as a separate step, rewrites the settings text to
 * use it. The copy first completes the target's tables and columns, then sends the rows in batches
 * inside one transaction and compares the counts on both sides before the commit. The settings
 * must be switched only after the copy has returned. If that switch fails, a second run recognises
 * the finished copy by its row counts and leaves the rows alone. Table and column names are
 * concatenated into the SQL, so they are checked against a plain pattern first.
 */
#include "server/admin/migrar.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "server/core/schema.h"
#include "server/core/sqlsupport.h"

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

namespace qbp::server {

namespace {

// Each row binds one placeholder per column, so this bounds the size of a statement: a table of 12
// columns sends at most 3000 values at a time.
constexpr int FilasPorSentencia = 250;

// The table name goes into the SQL as text, so callers pass names that exigirNombre() has
// accepted, or the target's spelling of such a name.
qint64 contar(QSqlDatabase db, const QString &tabla)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(tabla));
    execute(q);
    q.next();
    return q.value(0).toLongLong();
}

QStringList tablasSqlite(QSqlDatabase db)
{
    // Views and indexes are left out by the type, and SQLite's internal tables, such as
    // sqlite_sequence, by the name. The fixed order makes progress and results come out the same
    // on each run.
    QSqlQuery q = prepare(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"
                                             " AND name NOT LIKE 'sqlite%' ORDER BY name"));
    execute(q);
    QStringList tablas;
    while (q.next())
        tablas << q.value(0).toString();
    return tablas;
}

// The target's table of the same name (PostgreSQL folds unquoted names to
// lower case), or empty.
QString tablaDestino(const QStringList &destino, const QString &tabla)
{
    for (const QString &t : destino)
        if (t.compare(tabla, Qt::CaseInsensitive) == 0)
            return t;
    return {};
}

// Only plain names travel into the statements.
void exigirNombre(const QString &nombre)
{
    // An identifier cannot be bound as a parameter, so it has to be harmless as plain text:
    // "Facturas_2" passes, while "mis datos" and an empty name are refused.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plain.match(nombre).hasMatch())
        throw rtl::Exception(QStringLiteral("La base SQLite tiene un nombre de tabla o columna no admitido: \"%1\"")
                                 .arg(nombre));
}

// Reads the table as a stream and sends it in batches of FilasPorSentencia, so memory holds one
// batch and not the whole table. The caller opens the transaction on `dst`; the result is the
// number of rows sent.
qint64 copiarTabla(QSqlDatabase src, QSqlDatabase dst, const QString &tabla,
                   const std::function<void(const QString &)> &avance)
{
    QSqlQuery leer(src);
    // Keeps Qt from caching the rows already passed, which would defeat the batching on a large
    // table.
    leer.setForwardOnly(true);
    if (!leer.exec(QStringLiteral("SELECT * FROM %1").arg(tabla)))
        throw rtl::Exception(QStringLiteral("No se pudo leer la tabla %1 de SQLite: %2")
                                 .arg(tabla, leer.lastError().text()));
    // The names come from the result itself, so the column list of the INSERT has the same order
    // as the values read by index further down. The record is there even when the table has no
    // rows.
    const QSqlRecord record = leer.record();
    QStringList columnas;
    for (int i = 0; i < record.count(); ++i) {
        exigirNombre(record.fieldName(i));
        columnas << record.fieldName(i);
    }
    // One group of placeholders per row: three columns give "(?,?,?)", and two such rows make the
    // statement end in "(?,?,?),(?,?,?)".
    const QString una = QStringLiteral("(") + QStringList(columnas.size(), QStringLiteral("?")).join(QLatin1Char(','))
                        + QLatin1Char(')');
    const QString cabeza = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(tabla, columnas.join(QLatin1Char(',')));

    QList<QVariantList> filas;
    qint64 copiadas = 0;
    // Sends what `filas` holds and empties it. The early return matters for the last call, which
    // finds nothing after an exact multiple of 250 rows or an empty table; an INSERT without
    // values would be a syntax error.
    auto volcar = [&] {
        if (filas.isEmpty())
            return;
        // Prepared for each batch because the last one is usually shorter: 620 rows go as 250, 250
        // and 120. Values are bound row by row, in the order of the placeholders.
        QSqlQuery q = prepare(dst, cabeza + QStringList(int(filas.size()), una).join(QLatin1Char(',')));
        for (const QVariantList &fila : std::as_const(filas))
            for (const QVariant &v : fila)
                q.addBindValue(v);
        execute(q);
        const qint64 antes = copiadas;
        copiadas += filas.size();
        filas.clear();
        // Integer division tells when a multiple of 10,000 has been reached: going from 9750 to
        // 10000 changes the quotient from 0 to 1 and reports, going from 10000 to 10250 does not.
        if (avance && copiadas / 10000 != antes / 10000)
            avance(QStringLiteral("  %1: %2 filas copiadas…").arg(tabla).arg(copiadas));
    };
    while (leer.next()) {
        QVariantList fila;
        fila.reserve(columnas.size());
        for (int i = 0; i < columnas.size(); ++i)
            fila << leer.value(i);
        filas.push_back(std::move(fila));
        if (filas.size() >= FilasPorSentencia)
            volcar();
    }
    // The rows left over after the last full batch; without this call they would be lost.
    volcar();
    return copiadas;
}

// A SQLite column type as PostgreSQL spells it.
QString tipoPostgres(QString tipo)
{
    tipo = tipo.trimmed();
    // SQLite lets a column have no type, PostgreSQL does not. Types other than BLOB pass through
    // as declared.
    if (tipo.isEmpty())
        return QStringLiteral("TEXT");
    if (tipo.compare(QLatin1String("BLOB"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("BYTEA");
    return tipo;
}

// What the SQLite file has and the PostgreSQL target lacks: a table (made
// from SQLite's own definition) or a column (added). The server's own set-up
// makes the target's tables first; this covers what a start of the server
// added to the installation later on.
void completarDestino(QSqlDatabase s, QSqlDatabase d, const QStringList &tablas,
                      const std::function<void(const QString &)> &avance)
{
    for (const QString &tabla : tablas) {
        // The target's tables are listed anew on each turn, so the lookup includes the ones this
        // loop has just created.
        if (tablaDestino(d.tables(), tabla).isEmpty()) {
            QSqlQuery q = prepare(s, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
            q.addBindValue(tabla);
            execute(q);
            if (!q.next())
                continue;
            QString ddl = q.value(0).toString();
            // WITHOUT ROWID is SQLite syntax that PostgreSQL rejects. The pattern is tied to the
            // end of the statement, so "CREATE TABLE t (k TEXT) WITHOUT ROWID" becomes "CREATE
            // TABLE t (k TEXT)".
            ddl.replace(QRegularExpression(QStringLiteral("\\)\\s*WITHOUT\\s+ROWID\\s*$"), QRegularExpression::CaseInsensitiveOption),
                        QStringLiteral(")"));
            // The word boundaries confine this to BLOB as a whole word; a column called blob_id
            // keeps its name.
            ddl.replace(QRegularExpression(QStringLiteral("\\bBLOB\\b"), QRegularExpression::CaseInsensitiveOption),
                        QStringLiteral("BYTEA"));
            if (avance)
                avance(QStringLiteral("Creando la tabla %1 como la tiene SQLite").arg(tabla));
            execute(d, ddl);
            // A table made from SQLite's definition already has its columns, so there is nothing
            // to add.
            continue;
        }
        const QSqlRecord enDestino = d.record(tablaDestino(d.tables(), tabla));
        QSqlQuery columnas(s);
        if (!columnas.exec(QStringLiteral("PRAGMA table_info(%1)").arg(tabla)))
            throw rtl::Exception(QStringLiteral("No se pudieron leer las columnas de la tabla %1 de SQLite").arg(tabla));
        while (columnas.next()) {
            // In a row of table_info, value 1 is the column's name, 2 its declared type and 4 its
            // default. Only these three go into the ALTER TABLE.
            const QString nombre = columnas.value(1).toString();
            exigirNombre(nombre);
            if (enDestino.contains(nombre.toLower()) || enDestino.contains(nombre))
                continue;
            QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                              .arg(tabla, nombre, tipoPostgres(columnas.value(2).toString()));
            // SQLite returns the default as SQL text, with the quotes of a string literal
            // included, so it is appended unquoted: an INTEGER column with default 0 gives
            // "INTEGER DEFAULT 0".
            const QVariant porDefecto = columnas.value(4);
            if (!porDefecto.isNull() && !porDefecto.toString().isEmpty())
                sql += QStringLiteral(" DEFAULT ") + porDefecto.toString();
            if (avance)
                avance(QStringLiteral("Agregando la columna %1.%2").arg(tabla, nombre));
            execute(d, sql);
        }
    }
}

} // namespace

// Refuses a wrong kind of database or a missing file before opening anything, so that no empty
// SQLite file is created by the attempt. Tables and columns are then made ready ahead of the row
// transaction and are not part of it.
QVector<TablaCopiada> copiarSqliteAPostgres(const DatabaseSettings &origen, const DatabaseSettings &destino,
                                            const std::function<void(const QString &)> &avance)
{
    if (origen.kind != DatabaseSettings::Kind::SQLite)
        throw rtl::Exception(QStringLiteral("La configuración no usa SQLite ([BaseDatos] Tipo=SQLITE): no hay nada "
                                            "que migrar"));
    if (destino.kind != DatabaseSettings::Kind::PostgreSQL)
        throw rtl::Exception(QStringLiteral("El destino de la migración debe ser PostgreSQL"));
    if (!QFileInfo::exists(origen.file))
        throw rtl::Exception(QStringLiteral("No existe la base SQLite %1").arg(origen.file));

    Database src(origen);
    Database dst(destino);
    QSqlDatabase s = src.connection();
    QSqlDatabase d = dst.connection();
    if (!hasSchema(dst)) {
        if (avance)
            avance(QStringLiteral("Creando las tablas en %1").arg(dst.describe()));
        createSchema(dst);
    }
    const QStringList tablas = tablasSqlite(s);
    // Has to come before the counts below, which put these names into their statements.
    for (const QString &tabla : tablas)
        exigirNombre(tabla);
    // Only into an empty database: checked before anything is added to it.
    // A target that already holds exactly the rows of every table is the
    // copy of an earlier run whose switch of the settings failed: it is
    // kept, and only the switch is left to do.
    QVector<TablaCopiada> yaCopiadas;
    QString conDatos;
    for (const QString &tabla : tablas) {
        const QString otra = tablaDestino(d.tables(), tabla);
        // -1 stands for a table the target lacks. No count equals it, so even an empty SQLite
        // table that is missing over there keeps the copy from passing as complete.
        const qint64 yaHay = otra.isEmpty() ? -1 : contar(d, otra);
        if (yaHay > 0 && conDatos.isEmpty())
            conDatos = QStringLiteral("tabla %1 con %2 filas").arg(tabla).arg(yaHay);
        yaCopiadas.push_back({tabla, yaHay});
    }
    // `conDatos` names the first table found with rows and doubles as the sign that the target is
    // not empty. With clientes at 40 of 40 rows but facturas at 0 of 900, the target counts as
    // incomplete and is refused.
    if (!conDatos.isEmpty()) {
        bool completa = true;
        for (const TablaCopiada &t : std::as_const(yaCopiadas))
            completa = completa && t.filas == contar(s, t.nombre);
        if (completa) {
            if (avance)
                avance(QStringLiteral("La base %1 ya tiene todas las filas de la base SQLite (una migración anterior "
                                      "las copió): no se copian de nuevo")
                           .arg(dst.describe()));
            return yaCopiadas;
        }
        throw rtl::Exception(QStringLiteral("La base %1 ya tiene datos (%2) que no son una copia completa de la base "
                                            "SQLite: la migración solo copia a una base vacía; use una base nueva "
                                            "(createdb) o vacíe esta")
                                 .arg(dst.describe(), conDatos));
    }
    completarDestino(s, d, tablas, avance);
    // Read once the target is complete; the check below and the final counts both look up the
    // target's own spelling in this list.
    const QStringList enDestino = d.tables();
    QVector<TablaCopiada> copiadas;
    for (const QString &tabla : tablas)
        if (tablaDestino(enDestino, tabla).isEmpty())
            throw rtl::Exception(QStringLiteral("La base %1 no tiene la tabla %2 de la base SQLite: "
                                                "migre a una base vacía o creada por esta versión del servidor")
                                     .arg(dst.describe(), tabla));

    {
        // Covers the rows of all tables together. The commit is the last step of the block, so an
        // error in any table or in the counts leaves before it.
        Transaction tx(d);
        for (const QString &tabla : tablas) {
            const qint64 n = copiarTabla(s, d, tabla, avance);
            copiadas.push_back({tabla, n});
            if (avance)
                avance(QStringLiteral("%1: %2 filas").arg(tabla).arg(n));
        }
        // The counts, both sides, before anything is kept.
        for (const TablaCopiada &t : std::as_const(copiadas)) {
            // SQLite is counted again instead of trusting the number copied: if 900 rows were read
            // and the file now holds 901, something wrote to it during the copy and the result is
            // refused.
            const qint64 aqui = contar(s, t.nombre);
            const qint64 alla = contar(d, tablaDestino(enDestino, t.nombre));
            if (aqui != alla || alla != t.filas)
                throw rtl::Exception(QStringLiteral("La tabla %1 tiene %2 filas en SQLite y %3 en PostgreSQL: la "
                                                    "migración se deshizo, nada quedó en PostgreSQL")
                                         .arg(t.nombre)
                                         .arg(aqui)
                                         .arg(alla));
        }
        tx.commit();
    }
    // Gives PostgreSQL's planner statistics for the new rows. It runs after the commit, so the
    // rows are already kept if it raises, and a second run finds them complete.
    execute(d, QStringLiteral("ANALYZE ") + d.tables(QSql::Tables).join(QStringLiteral(", ")));
    return copiadas;
}

// Reads the file whole, builds the new text in memory, and writes only at the end, so a refusal
// along the way changes nothing on disk.
void cambiarConfiguracionAPostgres(const QString &settingsPath, const DatabaseSettings &destino,
                                   const QString &carpetaEstado)
{
    QFile in(settingsPath);
    if (!in.open(QIODevice::ReadOnly))
        throw rtl::Exception(QStringLiteral("No se pudo leer el archivo de configuración %1: %2")
                                 .arg(settingsPath, in.errorString()));
    const QByteArray original = in.readAll();
    in.close();
    struct stat st = {};
    if (::stat(QFile::encodeName(settingsPath).constData(), &st) != 0)
        throw rtl::Exception(QStringLiteral("No se pudo leer el archivo de configuración %1").arg(settingsPath));
    // Any permission bit for group or others is enough to refuse: with a password, mode 0640 fails
    // and 0600 passes. Without a password the mode does not matter.
    if (!destino.password.isEmpty() && (st.st_mode & (S_IRWXG | S_IRWXO)))
        throw rtl::Exception(QStringLiteral("El archivo de configuración %1 lo pueden leer otros usuarios: no se "
                                            "escribe allí la clave; déjelo solo para su dueño (chmod 600 %1)")
                                 .arg(settingsPath));

    QList<QPair<QString, QString>> valores{{QStringLiteral("Tipo"), QStringLiteral("PG")},
                                           {QStringLiteral("Servidor"), destino.host},
                                           {QStringLiteral("Puerto"), QString::number(destino.port)},
                                           {QStringLiteral("Base"), destino.name},
                                           {QStringLiteral("Usuario"), destino.user}};
    // With no password there is no Clave entry in the list, so a Clave line already in the file
    // stays untouched.
    if (!destino.password.isEmpty())
        valores.push_back({QStringLiteral("Clave"), destino.password});

    // Line by line, so the comments and the other sections stay.
    const QString texto = QString::fromUtf8(original);
    const bool crlf = texto.contains(QStringLiteral("\r\n"));
    QStringList lineas = texto.split(QRegularExpression(QStringLiteral("\r?\n")));
    // Text that ends in a newline splits into one empty piece too many, "a\nb\n" into "a", "b" and
    // "". The join at the end puts that newline back, so keeping the piece would add a blank line.
    if (!lineas.isEmpty() && lineas.constLast().isEmpty())
        lineas.removeLast();
    static const QRegularExpression seccionRe(QStringLiteral("^\\s*\\[([^\\]]*)\\]"));
    // Captures the key without the blanks around it, "Puerto" from "  Puerto = 5432". Lines that
    // begin with ; or # do not match, so entries commented out stay as they are.
    static const QRegularExpression claveRe(QStringLiteral("^\\s*([^=;#\\s][^=]*?)\\s*="));
    QStringList salida;
    QSet<QString> escritas;
    bool enBase = false, habiaBase = false;
    // Appends at the current end of `salida`, so it must run while the section is still the last
    // thing written.
    auto agregarFaltantes = [&] {
        for (const auto &[clave, valor] : valores)
            if (!escritas.contains(clave))
                salida << clave + QLatin1Char('=') + valor;
    };
    for (const QString &linea : std::as_const(lineas)) {
        const QRegularExpressionMatch sec = seccionRe.match(linea);
        if (sec.hasMatch()) {
            // The section ends here; its missing entries go in before the next header, or they
            // would belong to that other section.
            if (enBase)
                agregarFaltantes();
            enBase = sec.captured(1).trimmed().compare(QLatin1String("BaseDatos"), Qt::CaseInsensitive) == 0;
            habiaBase = habiaBase || enBase;
            salida << linea;
            continue;
        }
        if (enBase) {
            const QRegularExpressionMatch k = claveRe.match(linea);
            if (k.hasMatch()) {
                const QString clave = k.captured(1);
                bool reemplazada = false;
                for (const auto &[nombre, valor] : valores) {
                    if (nombre.compare(clave, Qt::CaseInsensitive) == 0) {
                        // The first occurrence is replaced where it stands, with the spelling from
                        // `valores`. A repeated key is dropped, since `reemplazada` also skips the
                        // line when nothing was written for it.
                        if (!escritas.contains(nombre))
                            salida << nombre + QLatin1Char('=') + valor;
                        escritas.insert(nombre);
                        reemplazada = true;
                    }
                }
                if (reemplazada)
                    continue;
            }
        }
        salida << linea;
    }
    // A section that runs to the end of the file has no following header to trigger this.
    if (enBase)
        agregarFaltantes();
    if (!habiaBase) {
        salida << QStringLiteral("[BaseDatos]");
        agregarFaltantes();
    }
    const QString nl = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const QByteArray nuevo = (salida.join(nl) + nl).toUtf8();

    auto escribir = [&](const QString &path, const QByteArray &data) {
        // Never readable by others, not even for a moment.
        const mode_t umaskAnterior = ::umask(077);
        // The umask belongs to the whole process, so it is put back by a destructor, which also
        // runs when one of the errors below is thrown.
        struct RestoreUmask
        {
            mode_t m;
            ~RestoreUmask() { ::umask(m); }
        } restore{umaskAnterior};
        QSaveFile out(path);
        // A settings folder the service's user cannot write (root's, as the
        // package makes it): the file itself is rewritten.
        out.setDirectWriteFallback(true);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
            throw rtl::Exception(QStringLiteral("No se pudo escribir el archivo %1: %2").arg(path, out.errorString()));
        // The same owner and mode as the settings had: the service's user
        // must still read them, nobody else.
        const QByteArray p = QFile::encodeName(path);
        // The mask strips the file type from the mode, 0100600 becoming 0600. Ownership is set
        // only when running as root, since an ordinary user may not give files away.
        if (::chmod(p.constData(), st.st_mode & 07777) != 0
            || (::geteuid() == 0 && ::chown(p.constData(), st.st_uid, st.st_gid) != 0))
            throw rtl::Exception(QStringLiteral("No se pudieron dar al archivo %1 el dueño y los permisos de %2")
                                     .arg(path, settingsPath));
    };
    // A copy left by an earlier run whose switch failed holds the same text.
    const QString copia = copiaConfiguracionSqlite(settingsPath, carpetaEstado);
    QFile::remove(copia);
    // The copy comes first: if it cannot be written, the error leaves the settings still pointing
    // at SQLite.
    escribir(copia, original);
    escribir(settingsPath, nuevo);
}

QString copiaConfiguracionSqlite(const QString &settingsPath, const QString &carpetaEstado)
{
    const QFileInfo settings(settingsPath);
    // Creating a file takes both write and search permission on the folder. Otherwise "qbp.ini" is
    // kept as "qbp.ini.sqlite" in the state folder, or in the installation folder when none is
    // given.
    if (::access(QFile::encodeName(settings.absolutePath()).constData(), W_OK | X_OK) == 0)
        return settingsPath + QStringLiteral(".sqlite");
    const QString name = settings.fileName() + QStringLiteral(".sqlite");
    return carpetaEstado.isEmpty() ? rtl::installationPath(name) : QDir(carpetaEstado).filePath(name);
}

} // namespace qbp::server
