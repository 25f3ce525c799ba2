// The clerk's unattended options end to end: the host shell simulates the run
// (nothing written), runs it, then reverses it (the loans as before).

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "e2esupport.h"

namespace {

class Corridas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bin = qEnvironmentVariable("QBP_BINARY_DIR");
        if (bin.isEmpty())
            GTEST_SKIP() << "QBP_BINARY_DIR is not set: run through ctest";
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QBP_HOME"), home.path());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e2e::escribir(home.filePath(QStringLiteral("servidor.ini")), e2e::servidorIni(0, "CertificadoAutomatico=si\n"));
        e2e::escribir(home.filePath(QStringLiteral("qbp-host.ini")), e2e::hostIni());
        server = std::make_unique<qbptest::ServerProcess>(home.path());
        e2e::arrancarServidor(*server);
    }
    void TearDown() override { server.reset(); }

    struct Salida
    {
        int code = -1;
        QString out, err;
    };
    Salida host(const QStringList &extra)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(bin + QStringLiteral("/hostapp/qbp-host"),
                QStringList{QStringLiteral("--guion"), QStringLiteral("--empresa"), QStringLiteral("1"),
                            QStringLiteral("--biblioteca"), bin + QStringLiteral("/plugin/libQBpPdico.so")}
                    + extra);
        Salida s;
        if (!p.waitForStarted(10'000) || !p.waitForFinished(600'000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the host shell did not finish";
            return s;
        }
        s.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        s.out = QString::fromUtf8(p.readAllStandardOutput());
        s.err = QString::fromUtf8(p.readAllStandardError());
        return s;
    }
    QString db() const { return home.filePath(QStringLiteral("qbpdico.db")); }

    QString bin;
    QTemporaryDir home;
    QProcessEnvironment env;
    std::unique_ptr<qbptest::ServerProcess> server;
};

TEST_F(Corridas, SimulateThenRunThenReverse)
{
    const QString fecha = QStringLiteral("2019-06-30");
    const QString reporte = home.filePath(QStringLiteral("simulacion.txt"));
    const Salida sim = host({QStringLiteral("--fecha"), fecha, QStringLiteral("--simular"), QStringLiteral("--reporte"), reporte});
    EXPECT_EQ(sim.code, 1) << "the demo's loans fail some checks: an error is shown\n" << sim.err.toStdString();
    EXPECT_TRUE((sim.out + sim.err).contains(QStringLiteral("SIMULACIÓN - Créditos Difícil Cobro"))) << sim.out.toStdString() << sim.err.toStdString();
    EXPECT_TRUE(sim.out.contains(QStringLiteral("Saldo registrado: $ "))) << sim.out.toStdString();
    EXPECT_FALSE(sim.out.contains(QStringLiteral("¿Desea continuar?"))) << "unattended, nothing is asked";
    EXPECT_EQ(e2e::marcados(db()), 0) << "a simulation writes nothing";
    EXPECT_EQ(e2e::escalar(db(), QStringLiteral("SELECT COUNT(*) FROM GN_CORRI")), 0);
    QFile f(reporte);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("Reporte Errores - SIMULACIÓN")));

    const QRegularExpression registrados(QStringLiteral("Registros procesados: (\\d+) de (\\d+)"));
    const QRegularExpressionMatch simulados = registrados.match(sim.out);
    ASSERT_TRUE(simulados.hasMatch());

    const Salida run = host({QStringLiteral("--fecha"), fecha});
    EXPECT_FALSE(run.out.contains(QStringLiteral("¿Desea continuar?")));
    const QRegularExpressionMatch corridos = registrados.match(run.out);
    ASSERT_TRUE(corridos.hasMatch()) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(corridos.captured(1), simulados.captured(1)) << "the simulation counted what the run records";
    EXPECT_EQ(corridos.captured(2), simulados.captured(2));
    const qint64 marcados = e2e::marcados(db());
    EXPECT_EQ(marcados, corridos.captured(1).toLongLong());
    ASSERT_GT(marcados, 0);

    const qint64 corrida = e2e::escalar(db(), QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    const Salida rev = host({QStringLiteral("--reversar"), QString::number(corrida)});
    EXPECT_EQ(rev.code, 0) << rev.err.toStdString();
    EXPECT_TRUE(rev.out.contains(QStringLiteral("Corrida %1 reversada: %2 créditos restaurados").arg(corrida).arg(marcados)))
        << rev.out.toStdString();
    EXPECT_EQ(e2e::marcados(db()), 0) << "its loans as before the run";
    EXPECT_EQ(e2e::escalar(db(), QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'R'")), 1);

    // A second reversal is refused with the server's reason.
    const Salida otra = host({QStringLiteral("--reversar"), QString::number(corrida)});
    EXPECT_EQ(otra.code, 1);
    EXPECT_EQ(e2e::marcados(db()), 0);
}

} // namespace
