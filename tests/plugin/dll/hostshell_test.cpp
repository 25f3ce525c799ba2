// The host shell qbp-host in its unattended mode, as automation runs it:
// credentials from its configuration only, the steps of a run, the exit
// status and the messages on the standard streams.

#include "plugin/dll/serverchild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// What a finished run leaves behind; -1 stands until a real exit status replaces it.
struct ShellRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

class HostShell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(dlltest::ServerChild::instance().error(), QString());
        ASSERT_TRUE(m_dir.isValid());
    }

    // A configuration file with the given [Sesion] lines and permissions.
    QString config(const QByteArray &session,
                   QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner)
    {
        // The counter gives each call its own file, so a test can write several configurations in
        // one folder.
        const QString path = m_dir.filePath(QStringLiteral("qbp-host-%1.ini").arg(++m_count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The connection part is fixed, and [Sesion] comes last so that the caller's lines fall
        // into it.
        file.write("[Conexion]\nProtocolo=DCOM\nAlias=QUELVO\nServidor=127.0.0.1\n[Sesion]\n" + session);
        file.close();
        // Set once the content is written and the file closed. The default is owner read and
        // write, the mode under which the shell accepts a password in the file.
        file.setPermissions(permissions);
        return path;
    }

    // Runs the shell to its end and returns its status with both streams. A run that does not
    // start or does not finish in 240000 ms, four minutes, is recorded as a failure.
    ShellRun run(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        QProcess shell;
        QProcessEnvironment e = env;
        // Put into the copy after the caller's variables, so it prevails over them and the run
        // needs no display.
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        shell.setProcessEnvironment(e);
        shell.start(QDir(dlltest::binaryDir()).filePath(QStringLiteral("hostapp/qbp-host")), args);
        EXPECT_TRUE(shell.waitForFinished(240000));
        // Read after the exit; QProcess has buffered both streams until then.
        return {shell.exitCode(), QString::fromLocal8Bit(shell.readAllStandardOutput()),
                QString::fromLocal8Bit(shell.readAllStandardError())};
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};

// Must agree with the [Demo] user and password that ServerChild writes for the server, or each
// login here is refused.
const QByteArray goodSession = "Usuario=prueba\nClave=clave-de-prueba\nEmpresa=1\n";

TEST_F(HostShell, RunsTheProcessAndExportsTheReport)
{
    const QString report = path(QStringLiteral("reporte.txt"));
    const ShellRun r =
        run({QStringLiteral("--config"), config(goodSession), QStringLiteral("--guion"), QStringLiteral("--empresa"),
             QStringLiteral("1"), QStringLiteral("--fecha"), QStringLiteral("2019-06-30"), QStringLiteral("--reporte"), report});
    EXPECT_TRUE(r.out.contains(QStringLiteral("Registros a procesar: "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Resumen:\nTiempo Total de Proceso: "))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Reporte de errores: ") + report));
    // The report has content whether the process ended with errors or not.
    EXPECT_GT(QFileInfo(report).size(), 0);
    // The demo data has loan types without a doubtful-collection concept, so
    // this run ends with errors: the status says so and so does stderr.
    const bool withErrors = r.err.contains(QStringLiteral("Proceso Terminado con Errores. Ver Detalle."));
    // The test does not fix which outcome the data gives, only that status and text agree: 1 with
    // the error line on stderr, 0 without it.
    EXPECT_EQ(r.exitCode, withErrors ? 1 : 0) << r.err.toStdString();
    if (!withErrors) {
        EXPECT_TRUE(r.out.contains(QStringLiteral("Proceso Terminado Exitosamente.")));
    }
}

// The login failure ends the run with status 1 and the plug-in's own message on stderr.
TEST_F(HostShell, ARefusedLoginEndsWithItsMessage)
{
    const ShellRun r = run({QStringLiteral("--config"), config("Usuario=prueba\nClave=otra\n"), QStringLiteral("--guion")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Error al iniciar sesión: Usuario o clave no válidos"))) << r.err.toStdString();
}

// The login works and the count of 0 is printed on stdout, then the "ejecutar" step fails on
// stderr. Automation therefore sees status 1 and not a run that quietly did nothing.
TEST_F(HostShell, NothingToProcessIsAFailure)
{
    const ShellRun r = run({QStringLiteral("--config"), config(goodSession), QStringLiteral("--guion"), QStringLiteral("--fecha"),
                            QStringLiteral("2000-01-31")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Registros a procesar: 0"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("qbp-host: ejecutar: "))) << r.err.toStdString();
}

TEST_F(HostShell, APasswordOthersCanReadIsNotUsed)
{
    // The same good session as in the successful run, with read permission for others added, so
    // the permission alone makes the difference.
    const QString file = config(goodSession, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const ShellRun r = run({QStringLiteral("--config"), file, QStringLiteral("--guion")});
    // Status 2 marks a configuration that cannot be used, before the process starts; a run that
    // started and failed gives 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("chmod 600"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("deben venir de la configuración")));
    // The message explains the refusal without repeating the password it found.
    EXPECT_FALSE(r.err.contains(QStringLiteral("clave-de-prueba")));
}

TEST_F(HostShell, ThePasswordMayComeFromAnEnvironmentVariable)
{
    // Starts from the system environment so that the child still gets QBP_HOME, which ServerChild
    // has set in this process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The name has to match the ClaveEnv line of the configuration below.
    env.insert(QStringLiteral("QBP_PRUEBA_CLAVE"), dlltest::Clave);
    // Readable by others, but it holds no password.
    const QString file = config("Usuario=prueba\nClaveEnv=QBP_PRUEBA_CLAVE\n",
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const ShellRun r = run(
        {QStringLiteral("--config"), file, QStringLiteral("--guion"), QStringLiteral("--fecha"), QStringLiteral("2000-01-31")},
        env);
    // The count is printed after the login, so seeing it proves that the password arrived. The
    // exit status is left out, because this date has nothing to process and ends as a failure
    // anyway.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Registros a procesar: 0"))) << r.err.toStdString();
}

TEST_F(HostShell, TakesNoCredentialsFromTheCommandLine)
{
    // The configuration names the user but holds no password. If an option were taken as one, the
    // login would succeed and the count would appear on stdout.
    for (const QString &option : {QStringLiteral("--clave"), QStringLiteral("--password")}) {
        const ShellRun r =
            run({QStringLiteral("--config"), config("Usuario=prueba\n"), QStringLiteral("--guion"), option, dlltest::Clave});
        EXPECT_NE(r.exitCode, 0) << option.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Registros a procesar"))) << option.toStdString();
    }
    // A configuration file that does not exist also ends with status 2, and the message names the
    // option that sets it.
    const ShellRun missing = run({QStringLiteral("--config"), path(QStringLiteral("no-such.ini")), QStringLiteral("--guion")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("No existe el archivo de configuración"))) << missing.err.toStdString();
    EXPECT_TRUE(missing.err.contains(QStringLiteral("--config ARCHIVO"))) << missing.err.toStdString(); // the way out
}

} // namespace
