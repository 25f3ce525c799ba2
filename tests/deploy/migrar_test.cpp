// qbp-server --migrar-a-pg: an installation's SQLite database copied into
// PostgreSQL with its row counts checked, and its settings switched.

#include "platform/rpc/transport.h"
#include "server/admin/commands.h"
#include "server/admin/migrate.h"
#include "server/serverfixture.h"
#include "support/filemode.h"

#include <QFile>
#include <QScopeGuard>
#include <QSqlRecord>
#include <sys/stat.h>

namespace qbptest {
namespace {

using qbp::server::config::DatabaseSettings;

// Opens without text mode, so "\r\n" comes back byte for byte, which the line-end case below
// relies on. A file that can't be opened reads as empty, so a missing file and an empty one look
// the same to callers.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int mode(const QString &path)
{
    // Zeroed first, so a failed stat leaves mode 0, which can't pass a comparison with 0600. The
    // mask then drops the file type bits: a regular file's 0100600 becomes 0600.
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 07777);
}

DatabaseSettings pgTarget()
{
    // Every value set here turns up in the expected texts of the cases below. The port is 5433 so
    // that a leftover 5432 would show. No password is set; a test that needs one adds it to its
    // own copy.
    DatabaseSettings d;
    d.kind = DatabaseSettings::Kind::PostgreSQL;
    d.host = QStringLiteral("db.empresa.local");
    d.port = 5433;
    d.name = QStringLiteral("nomina");
    d.user = QStringLiteral("qbp_app");
    return d;
}

TEST(CambiarConfiguracion, SwitchesTheDatabaseSectionAndKeepsTheRest)
{
    // Each case gives the whole file before and after, so an unrelated line that moved or changed
    // fails too. Missing keys go at the end of [BaseDatos], not of the file: in "keys missing"
    // they land before [Demo], and "Tipo = sqlite" becomes "Tipo=PG". The Usuario under [Demo] has
    // the same key name and must stay DEMO.
    const struct
    {
        const char *name;
        QByteArray before, after;
    } cases[] = {
        {"keys present, comments kept",
         "; servidor\n[Servidor]\nPuerto=50051\n[BaseDatos]\n; tipo\nTipo=SQLITE\nArchivo=qbpdico.db\nServidor=127.0.0.1\n"
         "Puerto=5432\nBase=qbp\nUsuario=qbp\n[Demo]\nUsuario=DEMO\n",
         "; servidor\n[Servidor]\nPuerto=50051\n[BaseDatos]\n; tipo\nTipo=PG\nArchivo=qbpdico.db\nServidor=db.empresa.local\n"
         "Puerto=5433\nBase=nomina\nUsuario=qbp_app\n[Demo]\nUsuario=DEMO\n"},
        {"keys missing", "[BaseDatos]\nTipo = sqlite\n[Demo]\nUsuario=DEMO\n",
         "[BaseDatos]\nTipo=PG\nServidor=db.empresa.local\nPuerto=5433\nBase=nomina\nUsuario=qbp_app\n[Demo]\nUsuario=DEMO\n"},
        {"no section", "[Servidor]\nPuerto=50051\n",
         "[Servidor]\nPuerto=50051\n[BaseDatos]\nTipo=PG\nServidor=db.empresa.local\nPuerto=5433\nBase=nomina\nUsuario=qbp_app\n"},
        {"line ends kept", "[BaseDatos]\r\nTipo=SQLITE\r\n",
         "[BaseDatos]\r\nTipo=PG\r\nServidor=db.empresa.local\r\nPuerto=5433\r\nBase=nomina\r\nUsuario=qbp_app\r\n"},
    };
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("servidor.ini"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(ini, c.before);
        qbp::server::admin::pointSettingsAtPostgres(ini, pgTarget());
        EXPECT_EQ(readAll(ini), c.after);
        // The earlier settings stay beside the file under the .sqlite suffix. All cases share one
        // path, so from the second case on an older copy is already there and must be replaced.
        EXPECT_EQ(readAll(ini + QStringLiteral(".sqlite")), c.before);
        EXPECT_EQ(mode(ini), 0600);
        EXPECT_EQ(mode(ini + QStringLiteral(".sqlite")), 0600);
    }
    // The file still holds the last case, the one with "\r\n" line ends, so this also shows that
    // the loader reads such a file.
    EXPECT_EQ(qbp::server::config::ServerSettings::load(ini).database.kind, DatabaseSettings::Kind::PostgreSQL);
}

TEST(CambiarConfiguracion, WritesNoPasswordIntoAFileOthersCanRead)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("servidor.ini"));
    const QByteArray before = "[BaseDatos]\nTipo=SQLITE\n";
    // Mode 0604: the owner reads and writes, and others can read. That last bit is what must stop
    // the password from being written.
    writeFile(ini, before, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    DatabaseSettings target = pgTarget();
    target.password = QStringLiteral("secreta");
    try {
        qbp::server::admin::pointSettingsAtPostgres(ini, target);
        FAIL() << "a password went into a file others can read";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("chmod 600"))) << e.message().toStdString();
        // The refusal may say how to mend the file, but must not repeat the password, since the
        // message can end up on a screen or in a log.
        EXPECT_FALSE(e.message().contains(QStringLiteral("secreta")));
    }
    // The refusal has to come before the first write, so the file keeps its SQLite settings whole.
    EXPECT_EQ(readAll(ini), before);
}

// Two database drivers may return the same number under different types, such as an int and a long
// long. Types listed here are compared by value, through double with 15 significant digits, so 1
// and 1.0 both become "1".
bool numeric(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

// Every table's rows, as text, in a stable order: the copy must hold the
// same values, not just as many rows.
QStringList rows(QSqlDatabase db, const QString &table)
{
    QSqlQuery q(db);
    // A failed query gives an empty list, and two empty lists are equal, so the failure has to be
    // reported here and not left to the caller's comparison.
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1").arg(table))) << table.toStdString();
    QStringList out;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i) {
            const QVariant v = q.value(i);
            // Tested before the types, because a null number would otherwise convert to 0 and pass
            // for a real zero. Bytes become base64: the row (1, 'uno', X'00FF10') gives
            // "1|uno|AP8Q", and (2, NULL, NULL) gives "2|<null>|<null>".
            if (v.isNull())
                values << QStringLiteral("<null>");
            else if (v.metaType().id() == QMetaType::QDateTime)
                values << v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            else if (v.metaType().id() == QMetaType::QByteArray)
                values << QString::fromLatin1(v.toByteArray().toBase64());
            else if (numeric(v))
                values << QString::number(v.toDouble(), 'g', 15);
            else
                values << v.toString().trimmed();
        }
        out << values.join(QLatin1Char('|'));
    }
    // Without ORDER BY neither database promises an order. Sorting the finished texts makes the
    // lists comparable, and duplicate rows stay, so their number counts too.
    out.sort();
    return out;
}

TEST(MigrarAPg, CopiesTheDemoDatabaseAndSwitchesTheSettings)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(Backend::SQLite, 300);
    {
        // The inner block destroys this server before the migration opens the same SQLite file.
        qbp::server::rpc::AppServer server(env.settings);
        server.start();
        // What a later version's start may add to an installation: a table
        // and a column that the target's fresh tables lack.
        QSqlQuery q(server.database().connection());
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE GN_EXTRA (COD_EXTR INTEGER NOT NULL PRIMARY KEY,"
                                          " TXT_EXTR VARCHAR(20), BIN_EXTR BLOB)")));
        // One row with bytes that are not text and one with nulls, the values a copy is most
        // likely to alter.
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO GN_EXTRA VALUES (1, 'uno', X'00FF10'), (2, NULL, NULL)")));
        ASSERT_TRUE(q.exec(QStringLiteral("ALTER TABLE GN_PROGR ADD COLUMN TXT_PRUE VARCHAR(40) DEFAULT 'x'")));
    }
    PgDatabase pg;
    const DatabaseSettings target = serverSettings(pg);
    const QString ini = env.path(QStringLiteral("servidor.ini"));
    // The file already names the PostgreSQL target while Tipo still says SQLITE, so the migration
    // finds both source and target in it.
    writeFile(ini,
              QStringLiteral("; demo\n[Servidor]\nPuerto=0\nIteracionesClave=1000\n[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n"
                             "Servidor=%1\nPuerto=%2\nBase=%3\nUsuario=%4\n")
                  .arg(target.host)
                  .arg(target.port)
                  .arg(target.name, target.user)
                  .toUtf8());

    ASSERT_EQ(qbp::server::admin::runMigrateToPg(ini, {}), 0);

    // The same rows, table by table.
    {
        qbp::server::db::Database sqlite(env.settings.database);
        qbp::server::db::Database postgres(target);
        const QStringList tables = sqlite.connection().tables();
        // With no tables the loop below would compare nothing and pass.
        ASSERT_FALSE(tables.isEmpty());
        for (const QString &t : tables) {
            SCOPED_TRACE(t.toStdString());
            // PostgreSQL folds unquoted names to lower case, so GN_EXTRA is found there as
            // gn_extra.
            const QStringList a = rows(sqlite.connection(), t), b = rows(postgres.connection(), t.toLower());
            EXPECT_EQ(a.size(), b.size());
            EXPECT_EQ(a, b);
        }
    }

    // The settings now point at PostgreSQL, and a server started on them
    // serves the demo user from the copied rows.
    qbp::server::config::ServerSettings switched = qbp::server::config::ServerSettings::load(ini);
    EXPECT_EQ(switched.database.kind, DatabaseSettings::Kind::PostgreSQL);
    EXPECT_EQ(switched.database.name, target.name);
    EXPECT_TRUE(readAll(ini).startsWith("; demo\n"));
    // Port 0 lets the system choose a free one, so the endpoint can be registered only after
    // start().
    switched.port = 0;
    qbp::server::rpc::AppServer server(switched);
    server.start();
    rtl::wire::registerServer({ClassicGuid, ClassicName, server.endpoint()}, rtl::wire::serverRegistryPath());
    rtl::wire::registerTransport(ClassicName, rtl::wire::PlaintextTransport, rtl::wire::serverRegistryPath());
    SDCOMConnection c;
    c.setServerGUID(ClassicGuid);
    c.setServerName(ClassicName);
    demoLogin(c);
    c.close();
    server.stop();

    // A second migration finds the target full and changes nothing.
    const QByteArray settingsNow = readAll(ini);
    // Puts the SQLite settings back, so the second run sees the same source as the first but a
    // target that already holds rows.
    writeFile(ini, readAll(ini + QStringLiteral(".sqlite")));
    const QByteArray sqliteSettings = readAll(ini);
    EXPECT_EQ(qbp::server::admin::runMigrateToPg(ini, {}), 1);
    EXPECT_EQ(readAll(ini), sqliteSettings);
    // Shows that the two settings texts differ; if they were equal, the check above could not tell
    // a switched file from an untouched one.
    EXPECT_NE(settingsNow, sqliteSettings);
}

// The user tables of a PostgreSQL database: none before a migration copies.
int userTables(const DatabaseSettings &target)
{
    qbp::server::db::Database db(target);
    QSqlQuery q(db.connection());
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'")));
    // Returns -1 when no count could be read, so a failed query can't pass for an empty database.
    return q.next() ? q.value(0).toInt() : -1;
}

TEST(MigrarAPg, RefusesBeforeCopyingAnythingAndRunsWhenTheCauseIsMended)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(Backend::SQLite, 50);
    {
        qbp::server::rpc::AppServer server(env.settings);
        server.start();
    }
    PgDatabase pg;
    const DatabaseSettings target = serverSettings(pg);
    const QString ini = env.path(QStringLiteral("servidor.ini"));
    const QByteArray settings = QStringLiteral("[Servidor]\nPuerto=0\nIteracionesClave=1000\n[BaseDatos]\nTipo=SQLITE\n"
                                               "Archivo=qbpdico.db\nServidor=%1\nPuerto=%2\nBase=%3\nUsuario=%4\n")
                                    .arg(target.host)
                                    .arg(target.port)
                                    .arg(target.name, target.user)
                                    .toUtf8();
    // A password from the environment for a settings file others can read.
    writeFile(ini, settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    qputenv("QBP_PG_CLAVE", "secreta");
    // Runs on every way out, including an ASSERT that returns early, so the password doesn't leak
    // into later tests of the same process.
    const auto unsetPassword = qScopeGuard([] { qunsetenv("QBP_PG_CLAVE"); });

    testing::internal::CaptureStderr();
    // EXPECT and not ASSERT: the captured stderr must be collected on the next line even when the
    // result is wrong.
    EXPECT_EQ(qbp::server::admin::runMigrateToPg(ini, {}), 1);
    const std::string refusal = testing::internal::GetCapturedStderr();
    EXPECT_NE(refusal.find("chmod 600"), std::string::npos) << refusal;
    EXPECT_EQ(userTables(target), 0) << "the refused migration created or copied tables";
    EXPECT_EQ(readAll(ini), settings);

    // Only the file mode changes between the two runs, so the success that follows shows that the
    // mode was the sole cause and that the refusal left nothing behind to block a retry.
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_EQ(qbp::server::admin::runMigrateToPg(ini, {}), 0);
    const qbp::server::config::ServerSettings switched = qbp::server::config::ServerSettings::load(ini);
    EXPECT_EQ(switched.database.kind, DatabaseSettings::Kind::PostgreSQL);
    EXPECT_EQ(switched.database.password, QStringLiteral("secreta"));
    qbp::server::db::Database sqlite(env.settings.database);
    qbp::server::db::Database postgres(target);
    EXPECT_EQ(rows(sqlite.connection(), QStringLiteral("BP_EMPRE")), rows(postgres.connection(), QStringLiteral("bp_empre")));
}

TEST(MigrarAPg, RefusesWhatIsNotASqliteInstallation)
{
    QTemporaryDir dir;
    DatabaseSettings source = pgTarget();
    try {
        // Both sides are PostgreSQL here. The message must be about the source, so the kind has to
        // be checked before any connection to the target's host is tried.
        qbp::server::admin::copySqliteToPostgres(source, pgTarget());
        FAIL() << "copied from PostgreSQL";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no usa SQLite"))) << e.message().toStdString();
    }
    source.kind = DatabaseSettings::Kind::SQLite;
    source.file = dir.filePath(QStringLiteral("falta.db"));
    try {
        qbp::server::admin::copySqliteToPostgres(source, pgTarget());
        FAIL() << "copied a database that does not exist";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No existe la base SQLite"))) << e.message().toStdString();
    }
    // SQLite creates a missing file when it opens one, so the existence check must come before the
    // open. Otherwise an empty database would appear and could be copied as if it were real.
    EXPECT_FALSE(QFile::exists(source.file)) << "the check created the file";
}

} // namespace
} // namespace qbptest
