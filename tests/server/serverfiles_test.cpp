// The server's files: a settings file that holds a password is refused unless
// only its owner may access it, and the SQLite database with its companions
// is created for its owner only.

#include "server/config/serverconfig.h"
#include "server/db/sqlsupport.h"
#include "support/filemode.h"
#include "support/serverprocess.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using qbp::server::config::DatabaseSettings;
using qbp::server::config::ServerSettings;

namespace {

using qbptest::modeOf;
using qbptest::ServerProcess;

// The umask belongs to the whole process, so the destructor puts the old value back at the end of
// the scope, also when a failed ASSERT returns early from a test. Otherwise one test's mask would
// reach the tests that run after it.
struct Umask
{
    mode_t old;
    // umask() returns the mask it replaces, so this one call both sets the new value and saves the
    // old.
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

// The common head of the settings. Each test appends its own sections, so the text has to end with
// a newline for the next "[" to start a line.
const QByteArray Plain = "[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nIteracionesClave=1000\n";

} // namespace

TEST(ServerSettingsFile, APasswordIsReadOnlyFromAFileOnlyItsOwnerMayAccess)
{
    // A refusal takes two things together: a password that is not empty and any permission for
    // group or others. Modes 0640, 0604 and 0620 each add a single bit to 0600 (group read,
    // others' read, group write), so each bit is tested alone; 0400 shows that the owner's own
    // write bit does not matter.
    const struct
    {
        const char *what;
        QByteArray content;
        mode_t mode;
        bool refused;
    } cases[] = {
        {"demo password, 0644", Plain + "[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0644, true},
        {"demo password, 0640", Plain + "[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0640, true},
        {"demo password, 0604", Plain + "[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0604, true},
        {"demo password, 0620", Plain + "[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0620, true},
        {"demo password, 0600", Plain + "[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0600, false},
        {"demo password, 0400", Plain + "[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0400, false},
        {"database password, 0644", Plain + "[BaseDatos]\nTipo=PG\nUsuario=qbp\nClave=bd-secreta\n", 0644, true},
        {"database password, 0600", Plain + "[BaseDatos]\nTipo=PG\nUsuario=qbp\nClave=bd-secreta\n", 0600, false},
        {"another password key, 0644", Plain + "[TLS]\nClaveLlave=llave-secreta\n", 0644, true},
        {"a password in lower case, 0644", Plain + "[Demo]\nclave=demo-secreta\n", 0644, true},
        {"no password, 0644", Plain + "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n", 0644, false},
        {"an empty password, 0644", Plain + "[Demo]\nUsuario=DEMO\nClave=\n", 0644, false},
        {"an environment variable's name, 0644", Plain + "[BaseDatos]\nClaveEnv=QBP_CLAVE\n", 0644, false},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = dir.filePath(QStringLiteral("servidor.ini"));
        // The cases share one path, so the previous file goes first: its mode must not carry over,
        // and a 0400 file could not be reopened for writing by an ordinary user.
        QFile::remove(file);
        qbptest::writeWithMode(file, c.content, c.mode);
        // Both ways out are checked: a normal return is right only where refused is false, an
        // exception only where it is true.
        try {
            const ServerSettings s = ServerSettings::load(file);
            EXPECT_FALSE(c.refused) << "accepted";
            EXPECT_EQ(s.passwordIterations, 1000) << "the file was read";
        } catch (const rtl::Exception &e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.message(), QStringLiteral("El archivo de configuración %1 guarda claves y otros usuarios "
                                                  "tienen permisos sobre él; permita el acceso solo a su dueño "
                                                  "(chmod 600).")
                                       .arg(file));
            // Each password in the refused cases contains "secreta", so this one search shows that
            // the message leaks none of them.
            EXPECT_FALSE(e.message().contains(QStringLiteral("secreta")));
        }
    }
}

TEST(ServerSettingsFile, TheServerRefusesToStartOnAnOpenFileAndCreatesNothing)
{
    QTemporaryDir home;
    const QString settings = home.filePath(QStringLiteral("servidor.ini"));
    qbptest::writeWithMode(
        settings, Plain + "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n[Demo]\nUsuario=DEMO\nClave=demo-secreta\n", 0644);
    const auto server =
        ServerProcess::started(home.path(), {QStringLiteral("--settings"), settings, QStringLiteral("--no-register")});
    // A server that accepted the file would keep running and this wait would time out. The exit
    // code below means something only once the process has ended.
    ASSERT_TRUE(server->process().waitForFinished(60'000)) << "the server went on";
    EXPECT_EQ(server->process().exitCode(), 1);
    const QString err = server->log();
    EXPECT_TRUE(err.contains(QStringLiteral("permita el acceso solo a su dueño (chmod 600)"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("demo-secreta")));
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("servidor.ini")});
}

TEST(SqliteFiles, TheDatabaseAndItsCompanionsAreCreatedForTheirOwnerOnly)
{
    // With mask 022 a file requested as 0666 comes out as 0644, so a mode of 0600 below cannot be
    // owed to a stricter mask inherited from the shell.
    const Umask mask(022);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qbpdico.db"));
    {
        DatabaseSettings settings;
        settings.file = file;
        qbp::server::db::Database db(settings);
        QSqlDatabase c = db.connection();
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE T (A INTEGER)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO T VALUES (1)")));
        // These checks run while the connection is open, since SQLite normally deletes -wal and
        // -shm when the last connection closes.
        for (const QString &f : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")}) {
            ASSERT_TRUE(QFile::exists(f)) << f.toStdString();
            EXPECT_EQ(modeOf(f), mode_t(0600)) << f.toStdString();
        }
        // In rollback-journal mode the journal takes the same mode.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode=PERSIST")));
        // A write makes SQLite create the rollback journal, and PERSIST leaves the file in place
        // after the commit, where the DELETE mode would remove it before the check.
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO T VALUES (2)")));
        const QString journal = file + QStringLiteral("-journal");
        ASSERT_TRUE(QFile::exists(journal));
        EXPECT_EQ(modeOf(journal), mode_t(0600));
    }
    // A file that exists keeps its mode: nothing is changed behind the owner's back.
    const QString shared = dir.filePath(QStringLiteral("compartida.db"));
    // SQLite takes an empty file as an empty database, so the CREATE TABLE below works on it. Mode
    // 0640 differs from both 0600 and the 0644 that the mask would give, so either change would
    // show.
    qbptest::writeWithMode(shared, QByteArray(), 0640);
    DatabaseSettings settings;
    settings.file = shared;
    qbp::server::db::Database db(settings);
    QSqlQuery q(db.connection());
    ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE T (A INTEGER)")));
    EXPECT_EQ(modeOf(shared), mode_t(0640));
}

TEST(SqliteFiles, TheServersFirstStartCreatesAnOwnerOnlyDatabase)
{
    // The server is a child process and inherits this mask, so it has to be set before the start.
    const Umask mask(022);
    QTemporaryDir home;
    const QString settings = home.filePath(QStringLiteral("servidor.ini"));
    qbptest::writeWithMode(
        settings,
        Plain + "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n[Demo]\nUsuario=DEMO\nClave=demo-secreta\nPrestamos=50\n", 0600);
    const auto server =
        ServerProcess::started(home.path(), {QStringLiteral("--settings"), settings, QStringLiteral("--no-register")});
    ASSERT_TRUE(server->waitListening()) << server->output().toStdString();
    const QString db = home.filePath(QStringLiteral("qbpdico.db"));
    // The pattern also picks up whatever companions exist at this moment. The check for the
    // database itself keeps the loop from passing on an empty list.
    const QStringList files = QDir(home.path()).entryList({QStringLiteral("qbpdico.db*")}, QDir::Files);
    EXPECT_TRUE(files.contains(QStringLiteral("qbpdico.db"))) << files.join(u' ').toStdString();
    for (const QString &f : files)
        EXPECT_EQ(modeOf(home.filePath(f)), mode_t(0600)) << f.toStdString();
    // The server has to end before the temporary folder that holds its open database is removed.
    server->process().terminate();
    EXPECT_TRUE(server->process().waitForFinished(30'000));
}
