/*
 * Tests the SQL text helpers, the SDatabase connection with its transactions, and the loading of
 * its settings. The SqlText cases are pure string work and need no database. OnEachDriver repeats
 * its cases for each driver name given by testdb::drivers(), and its SetUp hands over settings
 * without connecting, so a case has to open the connection itself. The settings cases write
 * Database.ini into a temporary installation directory, which is process-wide state and is reset
 * at the end. Failures of the connection and of the loader are expected as rtl::EDatabaseError.
 */
#include "support/testdb.h"

#include "platform/core/installation.h"
#include "platform/data/dataerror.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testdb::TestDatabase;

TEST(SqlText, ParametersInOrderOfAppearance)
{
    // The names column lists a parameter once, compared without regard to case and spelled as
    // first seen, while the positional column has one question mark per occurrence. So ":X ... :x
    // ... :Y" gives two names but three marks. A colon inside quotes, comments or a "::" cast is
    // not a parameter.
    struct Case
    {
        const char *sql;
        QStringList names;
        const char *positional;
    } cases[] = {
        {"SELECT * FROM T WHERE A = :PA AND B = :pb", {"PA", "pb"}, "SELECT * FROM T WHERE A = ? AND B = ?"},
        {"WHERE A = :X OR B = :x OR C = :Y", {"X", "Y"}, "WHERE A = ? OR B = ? OR C = ?"},
        {"SELECT ':NO', \"a:b\", x::int FROM T -- :NADA\nWHERE a = :SI /* :TAMPOCO */",
         {"SI"},
         "SELECT ':NO', \"a:b\", x::int FROM T -- :NADA\nWHERE a = ? /* :TAMPOCO */"},
        {"SELECT 'it''s :no' , :P_FEC_CAPI", {"P_FEC_CAPI"}, "SELECT 'it''s :no' , ?"},
        {"INSERT INTO T VALUES (:A,:B)", {"A", "B"}, "INSERT INTO T VALUES (?,?)"},
        {"no params: here", {}, "no params: here"},
    };
    for (const Case &c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        EXPECT_EQ(sqltext::paramNames(sql), c.names) << c.sql;
        QStringList occurrences;
        EXPECT_EQ(sqltext::toPositional(sql, occurrences), QString::fromUtf8(c.positional)) << c.sql;
    }
    // A schema-qualified name counts as one identifier, whereas a space or semicolon disqualifies
    // the text, so a second statement cannot pass as a table name.
    EXPECT_TRUE(sqltext::isIdentifier(QStringLiteral("dbo.GN_DLOGE")));
    EXPECT_FALSE(sqltext::isIdentifier(QStringLiteral("GN_DLOGE; DROP TABLE X")));
}

TEST(SqlText, ConditionalTextByDriverId)
{
    // Two blocks for different drivers share one statement. Text outside the blocks stays as it
    // is, including the line break, the indentation and the space before :PST_TXT_ERRO, which is
    // why the expected strings below contain runs of spaces.
    const QString upd = QStringLiteral("TXT_ERRO = {IF MSSQL}CAST(TXT_ERRO AS NVARCHAR(MAX)) +CHAR(13)+CHAR(10) + {fi}\n"
                                       "           {IF ORA}TXT_ERRO || CHR(13)||CHR(10) || {fi} :PST_TXT_ERRO");
    // Driver ids and the tags themselves match in any case. Blocks nest: for MSSQL, "A{IF
    // MSSQL}B{IF ORA}C{fi}D{fi}E" keeps B, drops C, and keeps D because the first {fi} closes only
    // the inner block, giving "ABDE".
    struct Case
    {
        const char *driver;
        const char *sql;
        const char *expanded;
    } cases[] = {
        {"MSSQL", "FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}", "FROM GN_DLOGE WITH (NOLOCK)"},
        {"mssql", "FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}", "FROM GN_DLOGE WITH (NOLOCK)"},
        {"ORA", "FROM GN_DLOGE {IF MSSQL}WITH (NOLOCK){fi}", "FROM GN_DLOGE "},
        {"SQLITE", "A{if ora}B{FI}C", "AC"},
        {"PG", "A{IF PG}B{fi}C", "ABC"},
        {"MSSQL", "A{IF MSSQL}B{IF ORA}C{fi}D{fi}E", "ABDE"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SDatabase::expandConditional(QString::fromUtf8(c.sql), QString::fromUtf8(c.driver)),
                  QString::fromUtf8(c.expanded))
            << c.driver << " " << c.sql;
    EXPECT_EQ(SDatabase::expandConditional(upd, QStringLiteral("MSSQL")),
              QStringLiteral("TXT_ERRO = CAST(TXT_ERRO AS NVARCHAR(MAX)) +CHAR(13)+CHAR(10) + \n            :PST_TXT_ERRO"));
    EXPECT_EQ(SDatabase::expandConditional(upd, QStringLiteral("ORA")),
              QStringLiteral("TXT_ERRO = \n           TXT_ERRO || CHR(13)||CHR(10) ||  :PST_TXT_ERRO"));
    // A driver named in neither block loses both, and only the shared text remains.
    EXPECT_EQ(SDatabase::expandConditional(upd, QStringLiteral("SQLITE")),
              QStringLiteral("TXT_ERRO = \n            :PST_TXT_ERRO"));
    // A block left open, a {fi} without a start and a tag without its closing brace are errors
    // even when the driver matches, so a half-expanded statement is not returned.
    for (const char *bad : {"A{IF MSSQL}B", "A{fi}", "A{IF MSSQL B{fi}"})
        EXPECT_THROW(SDatabase::expandConditional(QString::fromUtf8(bad), QStringLiteral("MSSQL")), rtl::EDatabaseError) << bad;
}

class OnEachDriver : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // Has to come before the database is created, so that a skipped parameter gets no
        // TestDatabase.
        QBP_SKIP_WITHOUT_PG(GetParam());
        db = std::make_unique<TestDatabase>(QString::fromStdString(GetParam()));
        conn.setSettings(db->settings());
    }

    // Declared before conn on purpose: members are destroyed in reverse order, so the connection
    // goes away while its database still exists.
    std::unique_ptr<TestDatabase> db;
    SDatabase conn;
};

TEST_P(OnEachDriver, AfterConnectRunsOnEveryConnect)
{
    int calls = 0;
    QObject *sender = nullptr;
    // The handler runs its own statement on the connection that is still inside open(). IF NOT
    // EXISTS is needed because the handler runs twice against the same database.
    conn.setOnAfterConnect([&](QObject *s) {
        ++calls;
        sender = s;
        // The new session is usable from the handler.
        conn.execSQL(QStringLiteral("CREATE TABLE IF NOT EXISTS T_CONN (N INTEGER)"));
    });
    int signals_ = 0;
    // The handler and the Qt signal are separate channels, and one connect must reach both.
    QObject::connect(&conn, &SDatabase::afterConnect, [&](QObject *) { ++signals_; });
    conn.open();
    conn.open(); // already open: no new connect
    conn.close();
    // setConnected(true) counts as a real connect, like open(). With the second open() ignored,
    // the sequence makes two connects, hence the expected 2 for both counters.
    conn.setConnected(true);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(signals_, 2);
    EXPECT_EQ(sender, &conn);

    // A failing handler leaves the connection closed and its error reaches open().
    conn.close();
    // Replaces the counting handler, so the failure comes from the handler's statement and not
    // from connecting.
    conn.setOnAfterConnect([&](QObject *) { conn.execSQL(QStringLiteral("SELEC mal escrito")); });
    EXPECT_THROW(conn.open(), rtl::EDatabaseError);
    EXPECT_FALSE(conn.connected());
}

TEST_P(OnEachDriver, ExecSqlBindsByNameAndCountsRows)
{
    conn.open();
    conn.execSQL(QStringLiteral("CREATE TABLE T_EXEC (ID INTEGER, NOMBRE VARCHAR(40))"));
    for (int i = 1; i <= 3; ++i) {
        rtl::Param id(QStringLiteral("id"), rtl::FieldType::Integer);
        id.setAsInteger(i);
        rtl::Param name(QStringLiteral("NOMBRE"), rtl::FieldType::String);
        // Row 2 carries a quote and a whole SQL statement as its value. Bound as data it is stored
        // unchanged; pasted into the text it would break the INSERT.
        name.setAsString(i == 2 ? QStringLiteral("O'Brien; DROP TABLE T_EXEC") : QStringLiteral("n%1").arg(i));
        // Values are matched by parameter name without regard to case, so "id" fills :ID. The
        // result is the number of affected rows, here 1 per insert.
        EXPECT_EQ(conn.execSQL(QStringLiteral("INSERT INTO T_EXEC (ID, NOMBRE) VALUES (:ID, :NOMBRE)"), {id, name}), 1);
    }
    QSqlQuery text = conn.execQuery(QStringLiteral("SELECT NOMBRE FROM T_EXEC WHERE ID = 2"), {});
    ASSERT_TRUE(text.next());
    EXPECT_EQ(text.value(0).toString(), QStringLiteral("O'Brien; DROP TABLE T_EXEC"));
    rtl::Param low(QStringLiteral("DESDE"), rtl::FieldType::Integer);
    low.setAsInteger(2);
    // With IDs 1 to 3 and a lower bound of 2, rows 2 and 3 change, so the count is 2.
    EXPECT_EQ(conn.execSQL(QStringLiteral("UPDATE T_EXEC SET NOMBRE = 'x' WHERE ID >= :DESDE"), {low}), 2);
    QSqlQuery q = conn.execQuery(QStringLiteral("SELECT COUNT(*) FROM T_EXEC"), {});
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 3);
    EXPECT_THROW(conn.execSQL(QStringLiteral("INSERT INTO NO_EXISTE VALUES (1)")), rtl::EDatabaseError);
}

TEST_P(OnEachDriver, TransactionRollsBackUnlessCommitted)
{
    conn.open();
    conn.execSQL(QStringLiteral("CREATE TABLE T_TX (N INTEGER)"));
    {
        // Leaving this scope without commit() rolls the insert back. The braces matter, since they
        // end the first transaction before the second one begins.
        STransaction tx(conn);
        conn.execSQL(QStringLiteral("INSERT INTO T_TX VALUES (1)"));
    }
    {
        STransaction tx(conn);
        conn.execSQL(QStringLiteral("INSERT INTO T_TX VALUES (2)"));
        tx.commit();
    }
    QSqlQuery q = conn.execQuery(QStringLiteral("SELECT N FROM T_TX"), {});
    // One row with the value 2 shows both halves: the 1 was undone and the committed insert
    // survived.
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 2);
    EXPECT_FALSE(q.next());
}

INSTANTIATE_TEST_SUITE_P(Drivers, OnEachDriver, ::testing::ValuesIn(testdb::drivers()));

TEST(SDatabaseSettings, FromTheInstallationFile)
{
    QTemporaryDir dir;
    rtl::setInstallationDir(dir.path());
    const QString path = SDatabase::settingsFilePath();
    EXPECT_EQ(path, dir.filePath(QStringLiteral("Database.ini")));

    // Replaces the whole file and its permissions on each call, so a step does not inherit text or
    // mode from the one before.
    const auto write = [&](const QByteArray &text, QFileDevice::Permissions perms) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        f.setPermissions(perms);
    };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    SDatabase db;

    // The section is written in lower case but requested as "DBGnLibre", so section names match in
    // any case. A file readable by others is fine here because it holds no password.
    write("[dbgnlibre]\nDriverID=sqlite\nDatabase=datos.db\n", owner | QFileDevice::ReadOther);
    db.loadSettings(QStringLiteral("DBGnLibre"));
    EXPECT_EQ(db.driverId(), QStringLiteral("sqlite"));
    EXPECT_EQ(db.settings().database, dir.filePath(QStringLiteral("datos.db"))); // beside the file
    db.open();
    EXPECT_TRUE(db.connected());
    db.close();

    // A password only in a file that others cannot read, or from the environment.
    write("[X]\nDriverID=PG\nServer=h\nUser_Name=u\nPassword=s3cr3to\n", owner | QFileDevice::ReadOther);
    try {
        db.loadSettings(QStringLiteral("X"));
        FAIL() << "a readable password file was accepted";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("s3cr3to")));
    }
    // Same text as in the rejected step; only the permissions differ, so they alone decide whether
    // the password is accepted.
    write("[X]\nDriverID=PG\nServer=h\nUser_Name=u\nPassword=s3cr3to\n", owner);
    db.loadSettings(QStringLiteral("X"));
    EXPECT_EQ(db.settings().password, QStringLiteral("s3cr3to"));
    qputenv("QBP_TEST_DB_PASSWORD", "desde-el-entorno");
    // This file may be readable by others because it names the environment variable and does not
    // contain the password.
    write("[X]\nDriverID=PG\nPasswordEnv=QBP_TEST_DB_PASSWORD\n", owner | QFileDevice::ReadOther);
    db.loadSettings(QStringLiteral("X"));
    EXPECT_EQ(db.settings().password, QStringLiteral("desde-el-entorno"));

    // Three separate failures follow with the same exception type: an unsupported driver, a
    // section that is absent, and no file at all.
    write("[X]\nDriverID=DB2\n", owner);
    EXPECT_THROW(db.loadSettings(QStringLiteral("X")), rtl::EDatabaseError);
    EXPECT_THROW(db.loadSettings(QStringLiteral("OTRA")), rtl::EDatabaseError);
    QFile::remove(path);
    EXPECT_THROW(db.loadSettings(QStringLiteral("X")), rtl::EDatabaseError);
    // The directory setting outlives this test while the temporary directory does not, so it must
    // be cleared for the tests that follow.
    rtl::setInstallationDir(QString());
}

TEST(SDatabaseSettings, PasswordNeverInAnError)
{
    SConnectionSettings s;
    s.driverId = QStringLiteral("PG");
    s.server = QStringLiteral("127.0.0.1");
    s.port = 1; // nothing listens there
    s.database = QStringLiteral("x");
    s.userName = QStringLiteral("u");
    s.password = QStringLiteral("Clave-Muy-Secreta");
    // Bounds the wait to about two seconds should the connection attempt hang instead of being
    // refused.
    s.options = QStringLiteral("connect_timeout=2");
    SDatabase db;
    db.setSettings(s);
    try {
        db.open();
        FAIL() << "connected to nothing";
    } catch (const rtl::EDatabaseError &e) {
        EXPECT_FALSE(e.message().contains(s.password)) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo conectar a la base de datos")));
    }
    // The password known from the current settings is masked wherever it stands in a driver
    // message, and the surrounding text is kept for diagnosis.
    EXPECT_EQ(db.safeMessage(QStringLiteral("password=Clave-Muy-Secreta failed")), QStringLiteral("password=**** failed"));
}
