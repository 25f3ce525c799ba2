// The host shell's real window under Xvfb, driven with real clicks and keys
// (xdotool), against the reference server slowed down per loan: the user
// searches, runs, and chooses "Salir" while the run waits; the shell asks,
// and after "Sí" it ends cleanly while the run goes on in the server.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <signal.h>

#include "e2esupport.h"

namespace {

using e2e::escribir;

void terminar(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(10'000);
}

const QString Titulo = QStringLiteral("Quelvo - Proceso Créditos Difícil Cobro");

class Ventana : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QBP_BINARY_DIR_OR_SKIP(bin);
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed (scripts/install-deps.sh)";

        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(xvfb.waitForStarted(10'000));
        QByteArray number;
        QDeadlineTimer limit(20'000);
        while (!number.contains('\n') && !limit.hasExpired() && xvfb.waitForReadyRead(1'000))
            number += xvfb.readAllStandardOutput();
        ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display";
        display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QBP_HOME"), home.path());
        env.insert(QStringLiteral("DISPLAY"), display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        escribir(home.filePath(QStringLiteral("servidor.ini")), e2e::servidorIni(700));
        escribir(home.filePath(QStringLiteral("qbp-host.ini")), e2e::hostIni());
        server = std::make_unique<qbptest::ServerProcess>(home.path());
        server->setEnvironment(QStringLiteral("DISPLAY"), display);
        server->removeEnvironment(QStringLiteral("QT_QPA_PLATFORM"));
        e2e::arrancarServidor(*server);
    }

    void TearDown() override
    {
        terminar(host);
        if (server && server->process().processId() > 0)
            ::kill(pid_t(server->process().processId()), SIGCONT);
        if (server)
            server->kill();
        terminar(xvfb);
    }

    // One xdotool command; its standard output.
    QString xdo(const QStringList &args, int ms = 20'000)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(ms)) {
            terminar(p);
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }
    // The windows whose title is exactly `title`.
    QStringList ventanas(const QString &title)
    {
        return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^") + title + QStringLiteral("$")},
                   5'000)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Waits until `n` windows have the title.
    bool esperar(const QString &title, int n = 1, int ms = 30'000)
    {
        QDeadlineTimer limit(ms);
        while (!limit.hasExpired()) {
            if (ventanas(title).size() >= n)
                return true;
            QThread::msleep(200);
        }
        return false;
    }
    void clic(const QString &window, int x, int y)
    {
        xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x), QString::number(y),
             QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(400);
    }
    void teclas(const QStringList &keys)
    {
        xdo(QStringList{QStringLiteral("key")} + keys);
        QThread::msleep(300);
    }

    qint64 marcados() { return e2e::marcados(home.filePath(QStringLiteral("qbpdico.db"))); }

    // Starts the shell, waits for its window and types the process date;
    // the window's id, empty when it did not appear.
    QString abrirConFecha()
    {
        host.setProcessEnvironment(env);
        host.start(bin + QStringLiteral("/hostapp/qbp-host"), {});
        if (!host.waitForStarted(10'000) || !esperar(Titulo))
            return {};
        QThread::msleep(1'000);
        const QString main = ventanas(Titulo).constFirst();
        clic(main, 60, 137);
        teclas({QStringLiteral("ctrl+a")});
        xdo({QStringLiteral("type"), QStringLiteral("30/06/2019")});
        teclas({QStringLiteral("Return")});
        return main;
    }

    QString bin, display;
    QTemporaryDir home;
    QProcessEnvironment env;
    QProcess xvfb, host;
    std::unique_ptr<qbptest::ServerProcess> server;
};

TEST_F(Ventana, SalirDuringARunAsksAndThenEndsCleanly)
{
    // The process date, typed into its edit; then the search and its dialog.
    const QString main = abrirConFecha();
    ASSERT_FALSE(main.isEmpty()) << "the host window did not appear";
    clic(main, 344, 455);
    ASSERT_TRUE(esperar(QStringLiteral("Búsqueda"))) << "the search dialog did not open";
    teclas({QStringLiteral("Return")});
    QDeadlineTimer gone(20'000);
    while (!ventanas(QStringLiteral("Búsqueda")).isEmpty() && !gone.hasExpired())
        QThread::msleep(200);

    // The run, once the grid has filled and "Procesar" is enabled: its first
    // message, then the run waits in the server.
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        QThread::msleep(1'000);
        clic(main, 242, 455);
        // The run asks first, "No" the default: Sí is the other button.
        if (esperar(QStringLiteral("Confirmar Proceso"), 1, 3'000))
            teclas({QStringLiteral("shift+Tab"), QStringLiteral("space")});
        started = esperar(QStringLiteral("Procesando Créditos"), 1, 3'000);
    }
    ASSERT_TRUE(started) << "the run did not start";
    teclas({QStringLiteral("Return")});
    QDeadlineTimer progress(60'000);
    const qint64 antes = marcados();
    while (marcados() <= antes && !progress.hasExpired())
        QThread::msleep(200);
    ASSERT_GT(marcados(), antes) << "the run made no progress";

    // Proceso > Salir: the question (a second window with the shell's title).
    clic(main, 33, 8);
    clic(main, 47, 75);
    ASSERT_TRUE(esperar(Titulo, 2, 10'000)) << "no question was asked";
    // "No" is the default: Sí is the other button.
    teclas({QStringLiteral("shift+Tab"), QStringLiteral("space")});

    const qint64 alPedir = marcados();
    ASSERT_TRUE(host.waitForFinished(20'000)) << "the shell did not end after Sí";
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("AddressSanitizer"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("runtime error:"))) << err.toStdString();
    // The run goes on in the server after the shell has gone.
    QDeadlineTimer later(20'000);
    while (marcados() <= alPedir && !later.hasExpired())
        QThread::msleep(200);
    EXPECT_GT(marcados(), alPedir);
}

// A server that stops answering (SIGSTOP) while the clerk searches: the
// window keeps answering and shows the wait, whose "Cancelar" gives it up.
// The keep-alive from the shell's settings is long, so that only the button
// can end the wait here.
TEST_F(Ventana, AStoppedServerShowsTheWaitAndCancelarGivesItUp)
{
    QByteArray ini = e2e::hostIni();
    ini.replace("Servidor=127.0.0.1\n", "Servidor=127.0.0.1\nKeepAlive=600\nEsperaKeepAlive=600\n");
    escribir(home.filePath(QStringLiteral("qbp-host.ini")), ini);
    const QString main = abrirConFecha();
    ASSERT_FALSE(main.isEmpty()) << "the host window did not appear";

    ASSERT_EQ(::kill(pid_t(server->process().processId()), SIGSTOP), 0);
    clic(main, 344, 455);
    if (esperar(QStringLiteral("Búsqueda"), 1, 5'000))
        teclas({QStringLiteral("Return")});
    ASSERT_TRUE(esperar(Titulo, 2, 20'000)) << "no wait window while the server is stopped";
    QString wait;
    for (const QString &w : ventanas(Titulo))
        if (w != main)
            wait = w;
    ASSERT_FALSE(wait.isEmpty());
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), wait});
    teclas({QStringLiteral("Escape")});
    QDeadlineTimer gone(30'000);
    while (ventanas(Titulo).contains(wait) && !gone.hasExpired())
        QThread::msleep(200);
    EXPECT_FALSE(ventanas(Titulo).contains(wait)) << "the wait did not end after Cancelar";
    EXPECT_EQ(host.state(), QProcess::Running);

    ::kill(pid_t(server->process().processId()), SIGCONT);
    terminar(host);
    const QString err = QString::fromLocal8Bit(host.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("AddressSanitizer"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("runtime error:"))) << err.toStdString();
}

} // namespace
