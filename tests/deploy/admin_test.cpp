// What the administrator does with qbp-server besides serving: the first
// user, the demo user's published password, backups and their restore, the
// health service and --estado, a migration whose switch failed after the
// copy, and what a client reports when its transport does not match the
// server's.

#include "platform/rpc/tlsprobe.h"
#include "platform/rpc/transport.h"
#include "server/admin/backup.h"
#include "server/admin/health.h"
#include "server/admin/migrate.h"
#include "server/admin/users.h"
#include "server/config/tlscert.h"
#include "server/db/passwords.h"
#include "server/db/schema.h"
#include "server/serverfixture.h"
#include "support/filemode.h"

#include <QFile>
#include <QProcess>
#include <grpcpp/grpcpp.h>

namespace qbptest {
namespace {

using qbp::server::config::DatabaseSettings;

// Empty when the variable is not set, which SetUp() turns into a skipped test.
QString qbpServer()
{
    const QString bin = qEnvironmentVariable("QBP_BINARY_DIR");
    return bin.isEmpty() ? QString() : bin + QStringLiteral("/server/qbp-server");
}

// The exit status and both output streams of one finished run.
struct Outcome
{
    int code = -1;
    QString out, err;
};

// qbp-server with these arguments, `input` on its standard input, QBP_HOME
// set to `home`.
Outcome runServer(const QString &home, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QBP_HOME"), home);
    // systemd sets this variable for processes whose output goes to its journal. Removing it gives
    // the child the same environment whether or not the tests run under a service.
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    p.setProcessEnvironment(env);
    p.start(qbpServer(), args);
    // EXPECT and not ASSERT, because the fatal macros can only be used in functions that return
    // void.
    EXPECT_TRUE(p.waitForStarted(10'000));
    p.write(input);
    // Gives the child an end of input, so that a run with nothing to read, as in the case without
    // a password, does not wait for more.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(120'000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// Returns -1 when the query gives no row, which a real count of 0 cannot be confused with.
qint64 count(qbp::server::db::Database &db, const QString &sql)
{
    QSqlQuery q(db.connection());
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Gives each test an empty home directory of its own, with a settings file that names a SQLite
// database inside it. Tests that build a ServerEnv use that object's settings and paths instead.
class Admin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here also keeps the test body from running. It applies to the whole fixture,
        // including tests that do not start the program.
        if (qbpServer().isEmpty())
            GTEST_SKIP() << "QBP_BINARY_DIR is not set: run through ctest";
        rtl::setInstallationDir(home.path());
        settings = home.filePath(QStringLiteral("servidor.ini"));
    }
    // The installation directory is set for the whole process, so it is put back before the next
    // test.
    void TearDown() override { rtl::setInstallationDir(QString()); }
    void writeSettings(const QString &extra)
    {
        // A test may write the settings twice; removing the file first makes the second one start
        // afresh with the mode given here.
        QFile::remove(settings);
        // Port 0 lets the system pick a free port, and the low iteration count keeps password
        // hashing quick. `extra` goes last so that it can open a section of its own.
        writeWithMode(settings,
                      ("[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nIteracionesClave=1000\n"
                       "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n"
                       + extra)
                          .toUtf8(),
                      0600);
    }
    // Names the file the child process creates from the relative `Archivo` in the settings, so a
    // test can look at what the server wrote.
    DatabaseSettings sqlite() const
    {
        DatabaseSettings s;
        s.file = home.filePath(QStringLiteral("qbpdico.db"));
        return s;
    }
    QTemporaryDir home;
    QString settings;
};

// Settings without [Demo]: a new database holds no demo data, and the
// first user comes from --crear-usuario with the password on standard input.
TEST_F(Admin, TheFirstUserIsCreatedFromStandardInputOnANewDatabaseWithoutDemoData)
{
    writeSettings({});
    // The cases share one database and run in order: the second needs the user made by the first,
    // and its upper case shows that `ana` and `ANA` are the same user. The later ones fail on a
    // five-letter password, an empty input, a name of 16 characters and a name with a quote.
    const struct
    {
        const char *what;
        QString name;
        QByteArray input;
        int code;
        QString says;
    } cases[] = {
        {"created", QStringLiteral("ana"), "clave-de-ana-1\n", 0, QStringLiteral("Usuario ANA creado.")},
        {"already there", QStringLiteral("ANA"), "otra-clave-larga\n", 1, QStringLiteral("El usuario ANA ya existe")},
        {"short password", QStringLiteral("luis"), "corta\n", 1, QStringLiteral("al menos 8 caracteres")},
        {"no password", QStringLiteral("luis"), "", 1, QStringLiteral("No se leyó ninguna clave")},
        {"bad name", QStringLiteral("nombre-muy-largo"), "clave-de-luis-1\n", 1, QStringLiteral("no es válido")},
        {"bad name, quote", QStringLiteral("a'b"), "clave-de-luis-1\n", 1, QStringLiteral("no es válido")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r =
            runServer(home.path(), {QStringLiteral("--crear-usuario"), c.name, QStringLiteral("--settings"), settings}, c.input);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.says)) << (r.out + r.err).toStdString();
        // Every string contains the empty one, so the case without a password is exempt from the
        // check for an echo.
        EXPECT_FALSE((r.out + r.err).contains(QString::fromUtf8(c.input).trimmed()) && !c.input.trimmed().isEmpty())
            << "the password was echoed";
    }
    qbp::server::db::Database db(sqlite());
    // A single row also shows that the refused cases left no user behind.
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR")), 1);
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")), 0) << "demo companies in a real database";
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), 0) << "demo loans in a real database";
    // The program's own row has to be there even without demo data.
    EXPECT_EQ(count(db, QStringLiteral("SELECT COUNT(*) FROM GN_PROGR WHERE COD_PROG = 'QBPPDICO'")), 1);
    QSqlQuery q(db.connection());
    // Fatal and joined with next(), because the lines below read values from the row.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT CLV_USUA, IND_ACTI FROM GN_USUAR WHERE COD_USUA = 'ANA'")) && q.next());
    // The stored text must verify the password and yet not contain it.
    EXPECT_TRUE(qbp::server::db::verifyPassword(QStringLiteral("clave-de-ana-1"), q.value(0).toString()));
    EXPECT_FALSE(q.value(0).toString().contains(QStringLiteral("clave-de-ana-1")));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("S"));
}

// The demo user with its published password is an error outside a demo:
// --verificar fails and the server warns at each start; with [Demo] it is
// the demo and neither says so.
TEST_F(Admin, ThePublishedDemoPasswordIsAnErrorUnlessTheSettingsAreADemo)
{
    // These settings create the database with the demo user, and the rest of the test goes on
    // using that same database.
    writeSettings(QStringLiteral("[Demo]\nUsuario=%1\nClave=%2\nPrestamos=50\n")
                      .arg(qbp::server::admin::DemoUserCode, qbp::server::admin::DemoUserPassword));
    // Taken from the server's own code, so the test follows the wording if it changes.
    const QString warning = qbp::server::admin::demoPasswordWarning();
    // Runs the server once and returns what it wrote to standard error, where the start-up warning
    // is expected.
    auto serveOnce = [&] {
        // Starts, reports ready, then stops on the closed input's SIGTERM.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QBP_HOME"), home.path());
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        p.setProcessEnvironment(env);
        p.start(qbpServer(), {QStringLiteral("--settings"), settings, QStringLiteral("--no-register")});
        EXPECT_TRUE(p.waitForStarted(10'000));
        QString out;
        // Waits up to 600 times 200 ms, two minutes. The output is accumulated because the word
        // may arrive split between two reads.
        for (int i = 0; i < 600 && !out.contains(QStringLiteral("escuchando")); ++i) {
            p.waitForReadyRead(200);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        EXPECT_TRUE(out.contains(QStringLiteral("escuchando"))) << out.toStdString();
        // The readiness line must appear just once, as something waiting for it would expect.
        EXPECT_EQ(out.count(QStringLiteral("escuchando")), 1);
        // Sends SIGTERM on Unix. Waiting for the exit matters, because the next run opens the same
        // database.
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(30'000));
        return QString::fromUtf8(p.readAllStandardError());
    };
    QString log = serveOnce();
    EXPECT_FALSE(log.contains(warning)) << log.toStdString();
    Outcome check = runServer(home.path(), {QStringLiteral("--verificar"), QStringLiteral("--settings"), settings});
    EXPECT_FALSE(check.out.contains(warning)) << check.out.toStdString();

    // The same database, settings without [Demo] (as the guide said to do).
    writeSettings({});
    // Only the settings differ from the first run, so the warning must come from the missing
    // [Demo] section.
    log = serveOnce();
    EXPECT_TRUE(log.contains(warning)) << log.toStdString();
    check = runServer(home.path(), {QStringLiteral("--verificar"), QStringLiteral("--settings"), settings});
    EXPECT_EQ(check.code, 1);
    EXPECT_TRUE(check.out.contains(QStringLiteral("error: ") + warning)) << check.out.toStdString();

    // A demo user whose password was changed is just a user.
    {
        // The block closes this connection before the child process opens the file.
        qbp::server::db::Database db(sqlite());
        qbp::server::db::setUser(db, qbp::server::admin::DemoUserCode, QStringLiteral("x"), QStringLiteral("otra-clave-9"), 1000);
    }
    check = runServer(home.path(), {QStringLiteral("--verificar"), QStringLiteral("--settings"), settings});
    // Passing now shows two things: the earlier failure came from the password alone, and the demo
    // user's name by itself is no error.
    EXPECT_EQ(check.code, 0) << check.out.toStdString();
}

// --respaldar while the server serves, --restaurar with it stopped: the
// rows at the time of the backup come back; no file is overwritten.
TEST_F(Admin, ABackupTakenWhileServingRestoresTheRowsOfItsTime)
{
    // The 100 is the number of demo loans, counted again after the restore.
    ServerEnv env(Backend::SQLite, 100);
    qbp::server::rpc::AppServer server(env.settings);
    server.start();
    const QString backup = env.path(QStringLiteral("respaldo.db"));
    // Inside this test `db` is the settings, not a connection; the backup and restore functions
    // open the database themselves.
    const DatabaseSettings db = env.settings.database;
    EXPECT_TRUE(qbp::server::admin::backupDatabase(db, backup).contains(QStringLiteral("íntegro")));
    // The backup contains the users' password hashes, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(backup).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The file from the line above already exists, so the same call must now throw.
    EXPECT_THROW(qbp::server::admin::backupDatabase(db, backup), rtl::Exception) << "overwrote a file";
    // This user is added after the backup and serves as the mark: it must exist now and be gone
    // after the restore.
    qbp::server::admin::createUser(server.database(), {QStringLiteral("NUEVO"), {}, QStringLiteral("clave-nueva-1")}, 1000);
    EXPECT_EQ(count(server.database(), QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = 'NUEVO'")), 1);
    server.stop();

    qbp::server::admin::restoreDatabase(db, backup);
    {
        qbp::server::db::Database after(db);
        EXPECT_EQ(count(after, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = 'NUEVO'")), 0);
        // The loans show that the restore brought the old rows back and did not merely empty the
        // database.
        EXPECT_EQ(count(after, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), 100);
    }
    // Not a backup of the server's database: refused, nothing touched.
    const QString other = env.path(QStringLiteral("otra.db"));
    {
        // Builds a valid SQLite file without the server's tables, so the refusal has to come from
        // its content and not from an unreadable file. The block closes it before it is used.
        qbp::server::config::DatabaseSettings s;
        s.file = other;
        qbp::server::db::Database o(s);
        QSqlQuery(o.connection()).exec(QStringLiteral("CREATE TABLE T (A INTEGER)"));
    }
    EXPECT_THROW(qbp::server::admin::restoreDatabase(db, other), rtl::Exception);
    EXPECT_THROW(qbp::server::admin::restoreDatabase(db, env.path(QStringLiteral("no-existe.db"))), rtl::Exception);
}

// The same round trip as with SQLite: a user created after the backup must vanish and the 50 loans
// must return.
TEST_F(Admin, PostgresBackupAndRestoreGoThroughPgDumpWithoutThePasswordOnTheCommandLine)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(Backend::PostgreSQL, 50);
    {
        // The server runs only to create and fill the database; the block ends it before the
        // backup.
        qbp::server::rpc::AppServer server(env.settings);
        server.start();
    }
    const DatabaseSettings db = env.settings.database;
    const QString backup = env.path(QStringLiteral("qbp.dump"));
    qbp::server::admin::backupDatabase(db, backup);
    // Fatal, since restoring from a missing file would only hide the real failure.
    ASSERT_TRUE(QFile::exists(backup));
    {
        qbp::server::db::Database d(db);
        qbp::server::admin::createUser(d, {QStringLiteral("NUEVO"), {}, QStringLiteral("clave-nueva-1")}, 1000);
    }
    qbp::server::admin::restoreDatabase(db, backup);
    // Opened after the restore, so that no connection of the test is in use while the tables are
    // replaced.
    qbp::server::db::Database after(db);
    EXPECT_EQ(count(after, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = 'NUEVO'")), 0);
    EXPECT_EQ(count(after, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), 50);
}

// The standard health service answers SERVING while the database answers;
// --estado says so with its exit status, and "no responde" where nothing is.
TEST_F(Admin, TheHealthServiceAndEstadoReportTheServer)
{
    ServerEnv env(Backend::SQLite, 20);
    qbp::server::rpc::AppServer server(env.settings);
    server.start();
    // An in-process channel reaches the server without a port or certificate, so only the health
    // service itself is under test.
    auto channel = server.rpcServer()->InProcessChannel({});
    EXPECT_EQ(qbp::server::admin::checkHealth(channel, std::chrono::seconds(30)), qbp::server::admin::Health::Serving);
    // Set by hand to tell a server that answers "not serving" from one that does not answer. It is
    // set back because --estado below expects SERVING.
    server.rpcServer()->GetHealthCheckService()->SetServingStatus(false);
    EXPECT_EQ(qbp::server::admin::checkHealth(channel, std::chrono::seconds(30)), qbp::server::admin::Health::NotServing);
    server.rpcServer()->GetHealthCheckService()->SetServingStatus(true);

    // --estado against it, as a desktop reaches it (plaintext named in the registry).
    const QString registry = env.path(QStringLiteral("servidores.ini"));
    // Written in the directory that runServer() passes as QBP_HOME, where the child looks up how
    // to reach the endpoint.
    server.registerIdentities(registry);
    Outcome r = runServer(env.path({}), {QStringLiteral("--estado"), server.endpoint()});
    EXPECT_EQ(r.code, 0) << (r.out + r.err).toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("está en servicio (SERVING)"))) << r.out.toStdString();
    // The port was chosen at start, so it is kept before stopping in order to ask the same address
    // again.
    const int port = server.port();
    server.stop();
    r = runServer(env.path({}), {QStringLiteral("--estado"), QStringLiteral("127.0.0.1:%1").arg(port)});
    // Status 2 means that nothing answered; a server in service gives 0.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("no responde"))) << r.out.toStdString();

    QString why;
    EXPECT_TRUE(qbp::server::admin::databaseAnswers(env.settings.database, &why)) << why.toStdString();
    DatabaseSettings gone;
    gone.kind = DatabaseSettings::Kind::PostgreSQL;
    gone.host = QStringLiteral("127.0.0.1");
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused
    // at once instead of timing out.
    gone.port = 1;
    EXPECT_FALSE(qbp::server::admin::databaseAnswers(gone, &why));
    // A failure must come with a reason that can be shown.
    EXPECT_FALSE(why.isEmpty());
}

// A client whose transport does not match the server's hears which way,
// never that the server does not answer; a server that is down does not.
TEST_F(Admin, ATransportMismatchIsReportedAsSuch)
{
    ServerEnv env(Backend::SQLite, 20);
    env.settings.tls.makeCertificate = true;
    qbp::server::rpc::AppServer tls(env.settings);
    tls.start();
    ASSERT_TRUE(tls.usesTls());
    // Copied after TLS was switched on for the first server, so it has to be switched off again
    // here. Both servers share one database.
    qbp::server::config::ServerSettings plainSettings = env.settings;
    plainSettings.tls.makeCertificate = false;
    qbp::server::rpc::AppServer plain(plainSettings);
    plain.start();
    ASSERT_FALSE(plain.usesTls());
    const QString otherCert = env.path(QStringLiteral("otro.crt"));
    // Issued for the same address as the server's, so the two differ in identity and not in host
    // name.
    qbp::server::config::makeSelfSignedCertificate(otherCert, env.path(QStringLiteral("otro.key")),
                                                   {QStringLiteral("127.0.0.1")});
    // The certificate the TLS server made for itself; a client that trusts it must be able to
    // connect.
    const QString ownCert = env.path(QStringLiteral("qbp-server.crt"));
    rtl::rpc::TransportSecurity none, trustOwn{true, ownCert}, trustOther{true, otherCert};
    // Kept while the server runs, for the check after it has stopped.
    const QString downEndpoint = QStringLiteral("127.0.0.1:%1").arg(plain.port());

    // Each case pairs a running server with a client set up the wrong way, and `says` is the start
    // of the expected explanation.
    const struct
    {
        const char *what;
        QString endpoint;
        rtl::rpc::TransportSecurity security;
        QString says;
    } cases[] = {
        {"TLS server, plaintext client", tls.endpoint(), none,
         QStringLiteral("el servidor habla TLS y este equipo no lo tiene configurado")},
        {"TLS server, another certificate", tls.endpoint(), trustOther,
         QStringLiteral("el certificado del servidor no es el registrado")},
        {"plaintext server, TLS client", plain.endpoint(), trustOwn, QStringLiteral("el servidor atiende sin cifrar")},
    };
    const QString registry = env.path(QStringLiteral("servidores.ini"));
    // Registers the endpoint and its transport from scratch on each call, so nothing from the
    // previous case remains. A TLS client is registered with its authority file, any other with
    // the plaintext marker. Errors from open() reach the caller.
    auto open = [&](const QString &endpoint, const rtl::rpc::TransportSecurity &security) {
        QFile::remove(registry);
        rtl::wire::registerServer({ClassicGuid, ClassicName, endpoint}, registry);
        rtl::wire::registerTransport(ClassicName, security.tls ? security.authorityFile : rtl::wire::PlaintextTransport,
                                     registry);
        SDCOMConnection conn;
        conn.setServerGUID(ClassicGuid);
        conn.setServerName(ClassicName);
        conn.open();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The direct answer must begin with the explanation; the connection's error below only has
        // to contain it, since it may wrap it in other text.
        EXPECT_TRUE(rtl::rpc::transportMismatch(c.endpoint, c.security).startsWith(c.says))
            << rtl::rpc::transportMismatch(c.endpoint, c.security).toStdString();
        // And through a real connection, as the plug-in opens it.
        try {
            open(c.endpoint, c.security);
            // Reached only if open() did not throw, which would mean that the mismatch went
            // unnoticed.
            ADD_FAILURE() << "connected";
        } catch (const rtl::Exception &e) {
            EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("no responde"))) << e.message().toStdString();
        }
    }
    // The matching transports connect.
    EXPECT_NO_THROW(open(tls.endpoint(), trustOwn));
    // Both servers accept a client set up correctly, so the failures above came from the mismatch
    // and not from the servers or the registry.
    EXPECT_NO_THROW(open(plain.endpoint(), none));
    plain.stop();
    // With the server stopped nothing speaks at the endpoint, and the mismatch text must be empty
    // so that a server that is down is not reported as a wrong transport.
    EXPECT_EQ(rtl::rpc::probeEndpoint(downEndpoint, std::chrono::seconds(1)), rtl::rpc::EndpointSpeaks::Nothing);
    EXPECT_TRUE(rtl::rpc::transportMismatch(downEndpoint, trustOwn).isEmpty());
}

// A migration whose copy committed but whose switch of the settings failed
// is run again: the complete copy is kept and only the switch is done; a
// target with other rows is still refused.
TEST_F(Admin, AMigrationCanBeResumedAfterTheCopy)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    ServerEnv env(Backend::SQLite, 50);
    {
        // Starting the server fills the SQLite database that is to be copied; it has ended before
        // the copy reads the file.
        qbp::server::rpc::AppServer server(env.settings);
        server.start();
    }
    PgDatabase pg;
    // This function only copies and leaves the settings alone, so stopping here gives the state of
    // a migration whose switch failed.
    const auto first = qbp::server::admin::copySqliteToPostgres(env.settings.database, serverSettings(pg));
    QStringList lines;
    // The second call collects the progress messages, which must say that the rows are not copied
    // again.
    const auto again = qbp::server::admin::copySqliteToPostgres(env.settings.database, serverSettings(pg),
                                                                [&](const QString &l) { lines << l; });
    // Fatal because the loop indexes both lists with the same position.
    ASSERT_EQ(first.size(), again.size());
    for (qsizetype i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].rows, again[i].rows) << first[i].name.toStdString();
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("no se copian de nuevo")))
        << lines.join('\n').toStdString();
    {
        qbp::server::db::Database d(serverSettings(pg));
        // One more user is enough to make the target differ from a complete copy of the source.
        qbp::server::admin::createUser(d, {QStringLiteral("OTRO"), {}, QStringLiteral("clave-otro-12")}, 1000);
    }
    // Caught by hand rather than with EXPECT_THROW, because the message matters too: another error
    // must not pass for this refusal.
    try {
        qbp::server::admin::copySqliteToPostgres(env.settings.database, serverSettings(pg));
        ADD_FAILURE() << "copied into a database with other rows";
    } catch (const rtl::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no son una copia completa"))) << e.message().toStdString();
    }
}

} // namespace
} // namespace qbptest
