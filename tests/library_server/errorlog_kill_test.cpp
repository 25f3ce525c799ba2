// A writer of the error log killed while it logs: every line GrabarLog
// returned from is there for the readers of GN_DLOGE (the server's
// provider), in order, also the lines past the row's direct limit.

#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "host/data/sdatabase.h"
#include "library/log/errorlog.h"
#include "library/ugnlibre.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <cstdio>

using namespace qbptest;

namespace {

const char *const ChildDriver = "QBP_LOG_CHILD_DRIVER";

QString message(int i)
{
    return QStringLiteral("Crédito %1 del empleado %2: no se pudo liquidar la cuota, saldo insuficiente").arg(i).arg(i * 7);
}

} // namespace

// The writer, run as a child process by the test below: logs lines and
// says after each that GrabarLog returned, until it is killed.
TEST(LogWriterChild, LogsUntilKilled)
{
    const QString driver = qEnvironmentVariable(ChildDriver);
    if (driver.isEmpty())
        GTEST_SKIP() << "run by ALogWriterKilledLosesNoLine";
    SConnectionSettings s;
    s.driverId = driver;
    s.database = qEnvironmentVariable("QBP_LOG_CHILD_DATABASE");
    s.server = qEnvironmentVariable("QBP_LOG_CHILD_SERVER");
    s.port = qEnvironmentVariableIntValue("QBP_LOG_CHILD_PORT");
    s.userName = qEnvironmentVariable("QBP_LOG_CHILD_USER");
    SDatabase db;
    db.setSettings(s);
    db.open();
    TDtmGnLibre lib;
    lib.InicLog(QStringLiteral("QBPPDICO"), 1, 4242, &db, QStringLiteral("PRUEBA"), rtl::EncodeDate(2024, 3, 5), QString(), 0);
    for (int i = 0; i < 100'000; ++i) {
        lib.GrabarLog(rtl::Variant(qint32(i % 50)), message(i));
        std::printf("LINEA %d\n", i);
        std::fflush(stdout);
    }
}

class LogWriterKilled : public ServerTest
{
protected:
    int loans() const override { return 60; }
};

TEST_P(LogWriterKilled, ALogWriterKilledLosesNoLine)
{
    const auto &db = env->settings.database;
    const bool pg = db.kind == qbp::server::config::DatabaseSettings::Kind::PostgreSQL;
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    QRandomGenerator random(seed);

    QString expected;
    int next = 0; // lines expected so far
    for (int round = 0; round < 2; ++round) {
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QString::fromLatin1(ChildDriver), pg ? QStringLiteral("PG") : QStringLiteral("SQLITE"));
        e.insert(QStringLiteral("QBP_LOG_CHILD_DATABASE"), pg ? db.name : db.file);
        e.insert(QStringLiteral("QBP_LOG_CHILD_SERVER"), db.host);
        e.insert(QStringLiteral("QBP_LOG_CHILD_PORT"), QString::number(db.port));
        e.insert(QStringLiteral("QBP_LOG_CHILD_USER"), db.user);
        e.insert(QStringLiteral("QBP_HOME"), env->path(QString()));
        e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(e);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LogWriterChild.*")});
        ASSERT_TRUE(child.waitForStarted());
        // Past the row's direct limit (about 350 lines of these), at a random line.
        const int killAt = 380 + int(random.bounded(500));
        int returned = -1;
        QByteArray buffer;
        while (returned < killAt && child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            buffer += child.readAllStandardOutput();
            qsizetype nl;
            while ((nl = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(nl);
                buffer.remove(0, nl + 1);
                if (line.startsWith("LINEA "))
                    returned = line.mid(6).toInt();
            }
        }
        child.kill();
        child.waitForFinished(10'000);
        ASSERT_GE(returned, killAt) << child.readAllStandardError().toStdString();

        // Each writer starts its numbering again: what the readers must show
        // is every returned line of both, in order.
        SClientDataSet ds;
        auto c = connection();
        login(*c);
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPGnDloge"));
        ds.params().createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
        ds.params().createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_LOGP")).setAsInteger(4242);
        ds.open();
        ASSERT_EQ(ds.recordCount(), 1) << "one row for the run and thread";
        const QStringList shown = ds.fieldByName(QStringLiteral("TXT_ERRO"))->asString().split(QStringLiteral("\r\n"));
        for (int i = 0; i <= returned; ++i)
            expected += (next++ ? QStringLiteral("\r\n") : QString())
                        + gnlibre::log::lineaCodificada(QString::number(i % 50), message(i));
        const QStringList want = expected.split(QStringLiteral("\r\n"));
        // The line being written when the process died may be there too, never more.
        ASSERT_GE(shown.size(), want.size());
        ASSERT_LE(shown.size(), want.size() + 1);
        EXPECT_EQ(shown.mid(0, want.size()), want);
        if (shown.size() > want.size()) {
            expected += QStringLiteral("\r\n") + shown.last();
            ++next;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, LogWriterKilled, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
