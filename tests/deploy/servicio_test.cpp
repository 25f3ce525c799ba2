// qbp-server as the service manager runs it: its own program, readiness
// and stop reported on the notification socket, one journal line per run
// start, run end and refusal, never a password, and a clean exit on
// SIGTERM, also in the middle of a run.

#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "proto/statements.h"
#include "server/serverfixture.h"
#include "support/serverprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace qbptest {
namespace {

// The service manager's end of NOTIFY_SOCKET: a datagram socket in a folder.
class NotifySocket
{
public:
    // Binding creates the socket file at `path`, so this object has to exist before a server is
    // started with that path in NOTIFY_SOCKET.
    explicit NotifySocket(const QString &path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        // At most sizeof sun_path - 1 bytes are copied, so the last zero from the `= {}`
        // initialiser stays as the terminator. The path therefore has to be short enough to fit.
        std::memcpy(addr.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof addr.sun_path - 1));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // recv gives up after 200 ms without a message, which lets waitFor look at its clock
        // again. A wait can thus run over its limit by about that much.
        timeval tv{0, 200'000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~NotifySocket() { ::close(m_fd); }
    // The messages received until one holds `what`, or the timeout.
    QString waitFor(const QString &what, int ms)
    {
        QElapsedTimer t;
        t.start();
        // The text is gathered over the life of the object and is not cleared between waits, so a
        // message that came in during an earlier wait is found at once without another recv.
        while (!m_received.contains(what) && t.elapsed() < ms) {
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0)
                m_received += QString::fromUtf8(buf, int(n)) + QLatin1Char('\n');
        }
        return m_received;
    }

private:
    QString m_path;
    int m_fd = -1;
    QString m_received;
};

// Each test gets its own installation folder, settings file and notification socket, then runs the
// real server program as a child process. The usual order is start(), calls over connection(),
// stop(), and only then readErr() or scalar() to judge what the server left behind.
class Service : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString bin;
        QBP_BINARY_DIR_OR_SKIP(bin);
        ASSERT_TRUE(QFile::exists(ServerProcess::program()));
        rtl::setInstallationDir(home.path());
        settings = home.filePath(QStringLiteral("servidor.ini"));
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Port 0 lets the system choose a free port, so start() can check the status text only as
        // far as the colon after the address. The 600 demo loans give the last test a run long
        // enough to interrupt.
        f.write(QStringLiteral("[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nPausaPorPrestamoMs=0\nIteracionesClave=1000\n"
                               "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n[Demo]\nUsuario=%1\nClave=%2\nPrestamos=600\n")
                    .arg(DemoUser, DemoPassword)
                    .toUtf8());
        f.close();
        // The file holds the demo password, so only its owner may read it.
        QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner);
        notify = std::make_unique<NotifySocket>(home.filePath(QStringLiteral("notify")));
    }
    // The kill is for tests that ended before stop(). The installation folder is a setting of the
    // test process itself and would otherwise carry over into the next test.
    void TearDown() override
    {
        if (server)
            server->kill();
        rtl::setInstallationDir(QString());
    }

    // A server from an earlier call is replaced, and its log is first added to `err` so that
    // readErr() still covers it. The function returns void because the ASSERT macros need that.
    void start(const QStringList &extra = {}, const QString &journalStream = {})
    {
        if (server)
            err += server->log();
        server = std::make_unique<ServerProcess>(home.path());
        server->setEnvironment(QStringLiteral("NOTIFY_SOCKET"), home.filePath(QStringLiteral("notify")));
        // The tests may themselves run under a journal and pass this variable on. The server would
        // then write priorities where the first test expects time stamps.
        server->removeEnvironment(QStringLiteral("JOURNAL_STREAM"));
        if (!journalStream.isEmpty())
            server->setEnvironment(QStringLiteral("JOURNAL_STREAM"), journalStream);
        ASSERT_TRUE(server->start(QStringList{QStringLiteral("--settings"), settings} + extra));
        // The wait ends as soon as the message arrives; the two minutes are only the limit for a
        // slow start.
        const QString got = notify->waitFor(QStringLiteral("READY=1"), 120'000);
        ASSERT_TRUE(got.contains(QStringLiteral("READY=1"))) << got.toStdString() << readErr().toStdString();
        EXPECT_TRUE(got.contains(QStringLiteral("STATUS=qbp-server escuchando en 127.0.0.1:"))) << got.toStdString();
    }
    // SIGTERM, as systemd stops the service; the exit code.
    int stop()
    {
        ::kill(pid_t(server->pid()), SIGTERM);
        EXPECT_TRUE(server->process().waitForFinished(60'000)) << "no clean stop";
        // The message is looked for after the process has ended. That works because datagrams
        // already sent stay queued in the receiving socket.
        EXPECT_TRUE(notify->waitFor(QStringLiteral("STOPPING=1"), 5'000).contains(QStringLiteral("STOPPING=1")));
        // A server killed by the signal instead of handling it did not exit normally and gives -1,
        // so a test that expects 0 fails.
        return server->process().exitStatus() == QProcess::NormalExit ? server->process().exitCode() : -1;
    }
    QString readErr()
    {
        if (server)
            return err + server->log();
        return err;
    }
    std::unique_ptr<SDCOMConnection> connection()
    {
        auto c = std::make_unique<SDCOMConnection>();
        c->setServerGUID(ClassicGuid);
        c->setServerName(ClassicName);
        return c;
    }
    // A call before the login, which the server refuses (and logs).
    static void refusedCall(SDCOMConnection &c)
    {
        // `out` is required by the call but is not looked at here; the exception is the whole
        // result.
        rtl::Variant out = rtl::VarArrayEmpty();
        QString error;
        EXPECT_THROW(c.appServer().call(QStringLiteral("Progreso"),
                                        rtl::VarArrayOf({rtl::Variant::fromInt32(1), rtl::Variant::fromInt32(1)}), out, error),
                     rtl::rpc::ERemoteError);
    }
    // The run request of company 1 over every loan still selectable at
    // the start of 2030.
    static rtl::Variant runRequest(qint32 session)
    {
        // The date travels as a data packet of one row with one field, FEC_PROC = 2030-01-01. It
        // is the fourth element of the argument array, after the selection text, the company and
        // the session.
        rtl::FieldDef def;
        def.name = QStringLiteral("FEC_PROC");
        def.type = rtl::FieldType::DateTime;
        const QString packet =
            QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{rtl::Variant::fromDate(rtl::EncodeDate(2030, 1, 1))}}));
        return rtl::VarArrayOf({rtl::Variant(qbp::contract::selectionText()), rtl::Variant::fromInt32(1),
                                rtl::Variant::fromInt32(session), rtl::Variant(packet), rtl::Variant::fromInt32(0)});
    }
    // Opens its own connection to the server's database file for each query, so it works both
    // during a run and after the server has gone. It gives -1 when there is no row, which the
    // polling loop below treats as "fewer than 5".
    qint64 scalar(const QString &text)
    {
        qbp::server::config::DatabaseSettings s;
        s.file = home.filePath(QStringLiteral("qbpdico.db"));
        qbp::server::db::Database db(s);
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    // Declared first and so destroyed last: the folder is removed after the socket and the server
    // process that use it.
    QTemporaryDir home;
    QString settings, err;
    std::unique_ptr<NotifySocket> notify;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(Service, ReportsReadinessLogsEachEventAndStopsOnSigterm)
{
    start();
    auto c = connection();
    refusedCall(*c);
    // A run, start to end.
    const qint32 session = demoLogin(*c);
    rtl::Variant out = rtl::VarArrayEmpty();
    QString error;
    const rtl::Variant result = c->appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
    // Either result is accepted, since this test is about the journal. For the same reason the
    // expected end line below stops right after "resultado ".
    EXPECT_TRUE(result.toInt32() == 0 || result.toInt32() == 1) << error.toStdString();
    c->close();
    EXPECT_EQ(stop(), 0);

    // Read after stop(), because the last two expected lines are written during the shutdown.
    // Signal 15 is SIGTERM.
    const QString log = readErr();
    const QStringList expected{
        QStringLiteral("Rechazo de la llamada a \"Progreso\": Debe iniciar sesión antes de llamar al método \"Progreso\""),
        QStringLiteral("Inicio del proceso: empresa 1, usuario %1, programa QBPPDICO, sesión %2").arg(DemoUser).arg(session),
        QStringLiteral("Fin del proceso: empresa 1, usuario %1, programa QBPPDICO, sesión %2, resultado ")
            .arg(DemoUser)
            .arg(session),
        QStringLiteral("Deteniendo el servidor (señal 15)"),
        QStringLiteral("Servidor detenido"),
    };
    for (const QString &line : expected)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n---\n" << log.toStdString();
    EXPECT_FALSE(log.contains(DemoPassword)) << "a password in the log";
    // Matches a line such as "2030-01-01 08:05:09.123 Inicio". As every non-empty line is tested,
    // a message that broke over two lines would fail on the second.
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\S"));
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
}

TEST_F(Service, UnderTheJournalEachLineCarriesItsPriority)
{
    // systemd sets JOURNAL_STREAM to a device and inode number. The value here is a fixed one of
    // that form, and the prefixes are expected all the same.
    start({}, QStringLiteral("8:12345"));
    auto c = connection();
    refusedCall(*c);
    c->close();
    EXPECT_EQ(stop(), 0);
    const QStringList lines = readErr().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without a minimum, the loop below would pass on an empty log.
    ASSERT_GE(lines.size(), 4) << readErr().toStdString();
    // The digit is a syslog level from 0 to 7; the lines looked for below carry 5, notice.
    static const QRegularExpression priority(QStringLiteral("^<[0-7]>\\S"));
    for (const QString &line : lines)
        EXPECT_TRUE(priority.match(line).hasMatch()) << line.toStdString();
    for (const QString &expected :
         {QStringLiteral("<5>qbp-server escuchando en 127.0.0.1:"), QStringLiteral("<5>Rechazo de la llamada a \"Progreso\""),
          QStringLiteral("<5>Servidor detenido")})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(expected); }))
            << expected.toStdString() << "\n---\n"
            << readErr().toStdString();
}

TEST_F(Service, AFloodOfRefusalsIsCountedNotWrittenLineByLine)
{
    start();
    auto c = connection();
    for (int i = 0; i < 60; ++i)
        refusedCall(*c);
    // The pause separates the last refusal from the burst of 60. Of the 61 refusals at least 2 and
    // fewer than 40 may have a line of their own, and the log has to mention the ones left out.
    QThread::msleep(1100);
    refusedCall(*c);
    c->close();
    EXPECT_EQ(stop(), 0);
    const QString log = readErr();
    const qsizetype lines = log.count(QStringLiteral("Rechazo de la llamada a \"Progreso\""));
    EXPECT_GE(lines, 2);
    EXPECT_LT(lines, 40) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("rechazos más que no se registraron"))) << log.toStdString();
}

TEST_F(Service, ASigtermDuringARunLeavesEachLoanDoneOrUntouched)
{
    // At 20 ms a loan, 600 loans taken one after another need about 12 seconds, which leaves time
    // to send the signal in mid-run.
    start({QStringLiteral("--pause-ms"), QStringLiteral("20")});
    auto c = connection();
    const qint32 session = demoLogin(*c);
    std::atomic<bool> returned{false};
    // The call blocks until the run ends, so it gets a thread and a connection of its own while
    // the test thread watches the database.
    std::thread run([&] {
        SDCOMConnection worker;
        worker.setServerGUID(ClassicGuid);
        worker.setServerName(ClassicName);
        rtl::Variant out = rtl::VarArrayEmpty();
        QString error;
        // An exception leaving a thread's function would end the whole test program.
        try {
            demoLogin(worker);
            worker.appServer().call(QStringLiteral("Procesar"), runRequest(session), out, error);
        } catch (const rtl::Exception &) {
            // a stop may end the call with a lost connection
        }
        returned = true;
    });
    // Under way: some loans recorded, not all.
    QElapsedTimer t;
    t.start();
    while (scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")) < 5 && t.elapsed() < 60'000)
        QThread::msleep(50);
    ASSERT_GE(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), 5);
    EXPECT_EQ(stop(), 0);
    // With the server gone the call has to come back, by result or by error; if it hung, the test
    // would hang here.
    run.join();
    EXPECT_TRUE(returned);
    c->close();
    // A finished loan has both a row in BP_DICOB and the mark 'D' in BP_EMPRE. With 40 rows and 40
    // marks the stop fell between loans; 40 rows and 41 marks would mean it cut one in two.
    const qint64 marked = scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES = 'D'"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB")), marked) << "a loan half done";
    // Counts marked loans together with those in states 'A' and 'R'. Were both sides equal, the
    // run would have reached its end before the signal took effect.
    EXPECT_LT(marked, scalar(QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES IN ('A', 'R', 'D')")))
        << "the stop did not stop the run";
    EXPECT_TRUE(readErr().contains(QStringLiteral("Servidor detenido"))) << readErr().toStdString();
}

} // namespace
} // namespace qbptest
