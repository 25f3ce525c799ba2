/*
 * Gives the log tests a real database on either driver. settingsFor decides where a driver's data
 * lives, connect opens a connection there, and createSchema makes the log tables anew. On
 * PostgreSQL the first call for settings also creates a schema for this process, which a global
 * test environment drops after the last test. DriverTest::SetUp runs the steps in the order they
 * depend on each other: connect, create the tables, then empty the journal table.
 */
#include "support.h"

#include "support/testdb.h"

#include <QFile>
#include <QSqlQuery>
#include <QVariant>
#include <unistd.h>

namespace logtest {

namespace {

// The process id makes the name stable within one run and different between runs at the same time:
// process 4242 works in qbp_log_4242.
QString pgSchema()
{
    return QStringLiteral("qbp_log_%1").arg(::getpid());
}

// GN_JLOGE is left out because createSchema must not drop it. A table added to Ddl without IF NOT
// EXISTS has to be listed here as well, or the second createSchema on the same database fails.
const char *const Tables[] = {"GN_DLOGE", "GN_DLOGF", "GN_CORMT", "GN_PROGR"};

// The columns of the application server's schema (date-times as TEXT on SQLite).
const char *const Ddl[] = {
    "CREATE TABLE GN_PROGR (COD_PROG CHAR(8) NOT NULL PRIMARY KEY, NOM_PROG VARCHAR(60) NOT NULL,"
    " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL)",
    "CREATE TABLE GN_DLOGE (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL, COD_PROG CHAR(8) NOT NULL,"
    " FEC_PROC %D NOT NULL, RMT_ERRO INTEGER NOT NULL, RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
    " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))",
    "CREATE TABLE GN_DLOGF (ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %D NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
    " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA VARCHAR(8) NOT NULL, COD_PROG VARCHAR(8) NOT NULL,"
    " FEC_PROC %D NOT NULL, RMT_FLAG INTEGER NOT NULL, TXT_FLAG VARCHAR(1024),"
    " PRIMARY KEY (COD_EMPR, RMT_FLAG))",
    "CREATE TABLE GN_CORMT (COD_EMPR SMALLINT NOT NULL, NOM_TABL VARCHAR(30) NOT NULL, RMT_MAXI INTEGER,"
    " PRIMARY KEY (COD_EMPR, NOM_TABL))",
    // Kept when the others are made again (a test that drops the tables
    // mid-run keeps its journal lines); emptied by DriverTest::SetUp.
    "CREATE TABLE IF NOT EXISTS GN_JLOGE (COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,"
    " COD_PROG CHAR(8) NOT NULL, RMT_THRD INTEGER NOT NULL, RMT_LINE INTEGER NOT NULL, RMT_CORR INTEGER NOT NULL,"
    " FEC_PROC %D NOT NULL, TXT_LINE TEXT, PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_THRD, RMT_LINE))",
};

// This connection uses the base settings without a search path, as the schema does not exist yet.
// Dropping first clears what an earlier process with the same id may have left. The flag is set
// only after both statements succeed, so a failed attempt is repeated at the next call.
void ensurePgSchema()
{
    static bool done = false;
    if (done)
        return;
    SDatabase admin;
    admin.setSettings(testdb::pgBaseSettings());
    admin.open();
    admin.execSQL(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(pgSchema()));
    admin.execSQL(QStringLiteral("CREATE SCHEMA %1").arg(pgSchema()));
    done = true;
}

// Drops this process's schema when the tests are over.
class PgSchemaCleanup : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (!pgAvailable())
            return;
        // Errors are swallowed because the tests are over by now, and a schema that cannot be
        // dropped should not change their result.
        try {
            SDatabase admin;
            // The PostgreSQL branch of settingsFor never looks at the folder, so a throwaway one
            // will do. If no test asked for settings before, this call creates the schema that is
            // dropped just below.
            SConnectionSettings s = settingsFor(QString::fromLatin1(Postgres), QTemporaryDir());
            // Without the options the connection no longer has the schema it is about to drop as
            // its search path.
            s.options.clear();
            admin.setSettings(s);
            admin.open();
            admin.execSQL(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(pgSchema()));
        } catch (...) {
        }
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto *const cleanup = ::testing::AddGlobalTestEnvironment(new PgSchemaCleanup);

} // namespace

bool pgAvailable()
{
    return qbptest::postgresAvailable();
}

SConnectionSettings settingsFor(const QString &driver, const QTemporaryDir &dir)
{
    SConnectionSettings s;
    s.driverId = driver;
    // Only driver and file are filled in for SQLite. The server stays empty, which is how
    // writeDatabaseIni knows to leave out the network keys.
    if (driver == QLatin1String(Sqlite)) {
        s.database = dir.filePath(QStringLiteral("log.db"));
        return s;
    }
    ensurePgSchema();
    s = testdb::pgBaseSettings();
    // The search path makes the unqualified table names in the tests and in the library resolve to
    // this process's schema.
    s.options = QStringLiteral("options='-c search_path=%1'").arg(pgSchema());
    return s;
}

std::unique_ptr<SDatabase> connect(const QString &driver, const QTemporaryDir &dir)
{
    auto db = std::make_unique<SDatabase>();
    db->setSettings(settingsFor(driver, dir));
    db->open();
    return db;
}

void createSchema(SDatabase &db)
{
    const bool sqlite = db.driverIdUpper() == QLatin1String(Sqlite);
    // The tables have to be dropped because the PostgreSQL schema outlives a single test, while
    // the SQLite file lives in the folder of one test.
    for (const char *table : Tables)
        db.execSQL(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table)));
    for (const char *ddl : Ddl)
        db.execSQL(QString::fromLatin1(ddl).replace(QStringLiteral("%D"),
                                                    sqlite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP")));
}

void writeDatabaseIni(const QString &dir, const SConnectionSettings &s)
{
    QFile ini(dir + QStringLiteral("/Database.ini"));
    // A failed ASSERT leaves only this function. The test is marked as failed, but the caller
    // carries on unless it checks HasFatalFailure.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString text = QStringLiteral("[DBGnLibre]\nDriverID=%1\nDatabase=%2\n").arg(s.driverId, s.database);
    if (!s.server.isEmpty())
        text +=
            QStringLiteral("Server=%1\nPort=%2\nUser_Name=%3\nOptions=%4\n").arg(s.server).arg(s.port).arg(s.userName, s.options);
    ini.write(text.toUtf8());
}

QString scalar(SDatabase &db, const QString &sql)
{
    QSqlQuery q = db.execQuery(sql, {});
    return q.next() ? q.value(0).toString() : QString();
}

int count(SDatabase &db, const QString &sql)
{
    // Rows are counted by stepping through them, as Qt's SQLite driver does not report the size of
    // a result.
    QSqlQuery q = db.execQuery(sql, {});
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

void DriverTest::SetUp()
{
    // The skip is decided before settingsFor is reached, since asking for PostgreSQL settings
    // already connects to the cluster.
    if (driver() == QLatin1String(Postgres))
        QBP_SKIP_WITHOUT_POSTGRES();
    ASSERT_TRUE(m_dir.isValid());
    m_db = connect(driver(), m_dir);
    createSchema(*m_db);
    // createSchema keeps this table, so on PostgreSQL it would still hold the journal lines of the
    // test before.
    m_db->execSQL(QStringLiteral("DELETE FROM GN_JLOGE"));
}

std::string driverName(const ::testing::TestParamInfo<const char *> &info)
{
    // The parameter is a C string, and wrapping one side in std::string compares the characters
    // instead of the pointers.
    return info.param == std::string(Sqlite) ? "SQLite" : "PostgreSQL";
}

} // namespace logtest
