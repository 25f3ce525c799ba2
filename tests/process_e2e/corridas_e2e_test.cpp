// The clerk's unattended options end to end: the host shell simulates the run
// (nothing written), runs it, then reverses it (the loans as before).

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "e2esupport.h"

namespace {

// Runs the shell against a server with no pause per loan, so whole runs finish quickly.
class Corridas : public e2e::ShellTest
{
protected:
    void SetUp() override
    {
        // The base class replaces env with the system environment, so HOME must be set after it.
        // The server is already running by then; the new HOME reaches only the shell, keeping its
        // files inside the temporary folder.
        e2e::ShellTest::SetUp();
        env.insert(QStringLiteral("HOME"), home.path());
    }
    QByteArray servidor() const override { return e2e::servidorIni(0, "CertificadoAutomatico=si\n"); }
};

// The three steps share one database and depend on their order: the simulation must leave it
// untouched for the counts to match, and the reversal needs the run's number.
TEST_F(Corridas, SimulateThenRunThenReverse)
{
    const QString fecha = QStringLiteral("2019-06-30");
    const QString reporte = home.filePath(QStringLiteral("simulacion.txt"));
    const e2e::Salida sim =
        shell({QStringLiteral("--fecha"), fecha, QStringLiteral("--simular"), QStringLiteral("--reporte"), reporte});
    EXPECT_EQ(sim.code, 1) << "the demo's loans fail some checks: an error is shown\n" << sim.err.toStdString();
    // Both streams are searched together, so the title may appear on either.
    EXPECT_TRUE((sim.out + sim.err).contains(QStringLiteral("SIMULACIÓN - Créditos Difícil Cobro")))
        << sim.out.toStdString() << sim.err.toStdString();
    EXPECT_TRUE(sim.out.contains(QStringLiteral("Saldo registrado: $ "))) << sim.out.toStdString();
    EXPECT_FALSE(sim.out.contains(QStringLiteral("¿Desea continuar?"))) << "unattended, nothing is asked";
    EXPECT_EQ(e2e::marcados(db()), 0) << "a simulation writes nothing";
    EXPECT_EQ(e2e::escalar(db(), QStringLiteral("SELECT COUNT(*) FROM GN_CORRI")), 0);
    QFile f(reporte);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("Reporte Errores - SIMULACIÓN")));

    // The first group is the loans processed and the second the loans selected; the same pattern
    // reads the simulation and the real run.
    const QRegularExpression registrados(QStringLiteral("Registros procesados: (\\d+) de (\\d+)"));
    const QRegularExpressionMatch simulados = registrados.match(sim.out);
    ASSERT_TRUE(simulados.hasMatch());

    const e2e::Salida run = shell({QStringLiteral("--fecha"), fecha});
    EXPECT_FALSE(run.out.contains(QStringLiteral("¿Desea continuar?")));
    const QRegularExpressionMatch corridos = registrados.match(run.out);
    ASSERT_TRUE(corridos.hasMatch()) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(corridos.captured(1), simulados.captured(1)) << "the simulation counted what the run records";
    EXPECT_EQ(corridos.captured(2), simulados.captured(2));
    const qint64 marcados = e2e::marcados(db());
    // The count the shell prints must equal the loans marked 'D' in the database.
    EXPECT_EQ(marcados, corridos.captured(1).toLongLong());
    // With no loan marked, the zero expected after the reversal would prove nothing.
    ASSERT_GT(marcados, 0);

    // GN_CORRI was empty after the simulation, so the highest number belongs to the run just made.
    const qint64 corrida = e2e::escalar(db(), QStringLiteral("SELECT MAX(RMT_CORR) FROM GN_CORRI"));
    const e2e::Salida rev = shell({QStringLiteral("--reversar"), QString::number(corrida)});
    EXPECT_EQ(rev.code, 0) << rev.err.toStdString();
    EXPECT_TRUE(rev.out.contains(QStringLiteral("Corrida %1 reversada: %2 créditos restaurados").arg(corrida).arg(marcados)))
        << rev.out.toStdString();
    EXPECT_EQ(e2e::marcados(db()), 0) << "its loans as before the run";
    // The reversal keeps the run's row and marks it 'R' instead of deleting it.
    EXPECT_EQ(e2e::escalar(db(), QStringLiteral("SELECT COUNT(*) FROM GN_CORRI WHERE IND_ESTA = 'R'")), 1);

    // A second reversal is refused with the server's reason.
    const e2e::Salida otra = shell({QStringLiteral("--reversar"), QString::number(corrida)});
    EXPECT_EQ(otra.code, 1);
    // The refused attempt must not mark any loan again.
    EXPECT_EQ(e2e::marcados(db()), 0);
}

} // namespace
