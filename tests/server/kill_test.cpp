#include "server/serverfixture.h"

#include "platform/data/datapacket.h"
#include "server/core/statements.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <thread>

using namespace qbptest;
using rtl::Variant;

namespace {

// The server as a child process, on the test's installation folder.
class ServerProcess
{
public:
    ServerProcess(const QString &home, const QString &settings)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QBP_HOME"), home);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QString build = qEnvironmentVariable("QBP_BINARY_DIR");
        if (build.isEmpty())
            build = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
        m_process.start(build + QStringLiteral("/server/qbp-server"),
                        {QStringLiteral("--settings"), settings});
    }
    ~ServerProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }
    // Waits for the line that says where it listens.
    bool waitListening()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 120'000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            m_output += QString::fromUtf8(m_process.readAll());
            if (m_output.contains(QLatin1String("escuchando en")))
                return true;
        }
        return false;
    }
    void kill()
    {
        m_process.kill(); // SIGKILL: no chance to finish anything
        m_process.waitForFinished(10'000);
        m_output += QString::fromUtf8(m_process.readAll());
    }
    const QString &output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

QString processDatePacket(rtl::TDateTime date)
{
    rtl::FieldDef def;
    def.name = QStringLiteral("FEC_PROC");
    def.type = rtl::FieldType::DateTime;
    return QString::fromUtf8(rtl::writeDataPacket({def}, {rtl::DataRow{Variant::fromDate(date)}}));
}

} // namespace

class KilledRun : public ::testing::TestWithParam<Backend>
{
};

TEST_P(KilledRun, LeavesEveryLoanDoneOrUntouchedAndASecondRunFinishes)
{
    if (GetParam() == Backend::PostgreSQL && !PgDatabase::available())
        GTEST_SKIP() << "QBP_PG_HOST is not set: no PostgreSQL cluster for this run";
    ServerEnv env(GetParam(), 400);
    const QString settingsPath = env.path(QStringLiteral("servidor.ini"));
    auto writeSettings = [&](int pauseMs) {
        QSettings ini(settingsPath, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Servidor/Direccion"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Servidor/Puerto"), 0);
        ini.setValue(QStringLiteral("Servidor/PausaPorPrestamoMs"), pauseMs);
        ini.setValue(QStringLiteral("Servidor/IteracionesClave"), 1000);
        const auto &db = env.settings.database;
        const bool pg = db.kind == qbp::server::DatabaseSettings::Kind::PostgreSQL;
        ini.setValue(QStringLiteral("BaseDatos/Tipo"), pg ? QStringLiteral("PG") : QStringLiteral("SQLITE"));
        ini.setValue(QStringLiteral("BaseDatos/Archivo"), db.file);
        ini.setValue(QStringLiteral("BaseDatos/Servidor"), db.host);
        ini.setValue(QStringLiteral("BaseDatos/Puerto"), db.port);
        ini.setValue(QStringLiteral("BaseDatos/Base"), db.name);
        ini.setValue(QStringLiteral("BaseDatos/Usuario"), db.user);
        ini.setValue(QStringLiteral("Demo/Usuario"), DemoUser);
        ini.setValue(QStringLiteral("Demo/Clave"), DemoPassword);
        ini.setValue(QStringLiteral("Demo/Prestamos"), env.settings.demo.loans);
        ini.sync();
        QFile::setPermissions(settingsPath, QFile::ReadOwner | QFile::WriteOwner); // it holds a password
    };

    writeSettings(15);
    auto child = std::make_unique<ServerProcess>(env.path(QString()), settingsPath);
    ASSERT_TRUE(child->waitListening()) << child->output().toStdString();

    qbp::server::Database db(env.settings.database);
    auto query = [&](const QString &text) {
        QSqlQuery q(db.connection());
        EXPECT_TRUE(q.exec(text)) << text.toStdString();
        return q;
    };
    const rtl::TDateTime date = rtl::EncodeDate(2026, 1, 31);
    // The loans a run can record: selected, of a type with a concept, sound figures.
    const QString recordable = QStringLiteral(
        "SELECT PR.COD_EMPR, PR.RMT_PRES FROM BP_EMPRE PR JOIN BP_MAPRE MA ON MA.COD_EMPR = PR.COD_EMPR AND MA.COD_PRES = PR.COD_PRES"
        " WHERE PR.EST_PRES IN ('A','R') AND MA.CON_DICO IS NOT NULL AND PR.CAP_PAGA < PR.VAL_PRES ORDER BY 1, 2");
    QVector<QPair<int, int>> loans;
    for (QSqlQuery q = query(recordable); q.next();)
        loans.push_back({q.value(0).toInt(), q.value(1).toInt()});
    ASSERT_GT(loans.size(), 60);

    auto run = [&](std::string &failure) {
        SDCOMConnection c;
        c.setComputerName(QStringLiteral("127.0.0.1"));
        c.setServerGUID(ClassicGuid);
        c.setServerName(ClassicName);
        try {
            Variant out = rtl::VarArrayEmpty();
            QString error;
            c.appServer().call(QStringLiteral("ProgramLogin"), rtl::VarArrayOf({Variant(QStringLiteral("Q")), Variant(DemoUser),
                                                                                 Variant(DemoPassword), Variant(QStringLiteral("U")),
                                                                                 Variant::fromInt32(1), Variant(QStringLiteral("QBPPDICO")),
                                                                                 Variant(QStringLiteral("127.0.0.1")), Variant(QStringLiteral("DCOM")),
                                                                                 Variant(QStringLiteral("N"))}),
                               out, error);
            const qint32 session = out.at(0).toInt32();
            Variant request = rtl::VarArrayOf({Variant(qbp::server::sql::selectionText()), Variant::fromInt32(1),
                                               Variant::fromInt32(session), Variant(processDatePacket(date)), Variant::fromInt32(0)});
            Variant runOut = rtl::VarArrayEmpty();
            c.appServer().call(QStringLiteral("Procesar"), request, runOut, error);
        } catch (const rtl::Exception &e) {
            failure = e.message().toStdString();
        }
    };

    std::string firstFailure;
    std::thread first(run, std::ref(firstFailure));
    // Kill the server once part of the loans are done.
    QElapsedTimer t;
    t.start();
    qint64 done = 0;
    while (t.elapsed() < 60'000) {
        QSqlQuery q = query(QStringLiteral("SELECT COUNT(*) FROM BP_DICOB"));
        done = q.next() ? q.value(0).toLongLong() : 0;
        if (done >= 20)
            break;
        QThread::msleep(20);
    }
    child->kill();
    first.join();
    EXPECT_FALSE(firstFailure.empty()) << "the call should fail when its server dies";

    // Every loan is either done (marked and recorded once) or untouched.
    auto check = [&](qint64 &doneCount) {
        doneCount = 0;
        for (const auto &[company, id] : loans) {
            QSqlQuery q = query(QStringLiteral("SELECT PR.EST_PRES, (SELECT COUNT(*) FROM BP_DICOB D WHERE D.COD_EMPR = PR.COD_EMPR"
                                               " AND D.RMT_PRES = PR.RMT_PRES) FROM BP_EMPRE PR WHERE PR.COD_EMPR = %1 AND PR.RMT_PRES = %2")
                                    .arg(company)
                                    .arg(id));
            ASSERT_TRUE(q.next());
            const QString state = q.value(0).toString().trimmed();
            const int records = q.value(1).toInt();
            if (state == QLatin1String("D")) {
                EXPECT_EQ(records, 1) << id;
                ++doneCount;
            } else {
                EXPECT_TRUE(state == QLatin1String("A") || state == QLatin1String("R")) << id;
                EXPECT_EQ(records, 0) << id;
            }
        }
    };
    qint64 afterKill = 0;
    check(afterKill);
    EXPECT_GE(afterKill, 20);
    EXPECT_LT(afterKill, loans.size()) << "the server was killed too late to test anything";

    // A second run, on a restarted server, finishes the rest.
    writeSettings(0);
    child = std::make_unique<ServerProcess>(env.path(QString()), settingsPath);
    ASSERT_TRUE(child->waitListening()) << child->output().toStdString();
    std::string secondFailure;
    run(secondFailure);
    EXPECT_TRUE(secondFailure.empty()) << secondFailure;
    qint64 afterSecond = 0;
    check(afterSecond);
    EXPECT_EQ(afterSecond, loans.size());

    // Nothing the server printed holds the password.
    EXPECT_FALSE(child->output().contains(DemoPassword));
}

INSTANTIATE_TEST_SUITE_P(Backends, KilledRun, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
