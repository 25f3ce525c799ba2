#pragma once

// The server as a child process on a test's installation folder, and the
// settings file it reads: for faults that only a real process has (a kill).

#include "server/serverfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

namespace qbptest {

class ServerProcess
{
public:
    ServerProcess(const QString &home, const QString &settings, const QStringList &more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QBP_HOME"), home);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QString build = qEnvironmentVariable("QBP_BINARY_DIR");
        if (build.isEmpty())
            build = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
        m_process.start(build + QStringLiteral("/server/qbp-server"), QStringList{QStringLiteral("--settings"), settings} + more);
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
    // Waits for it to end by itself; false when it still runs.
    bool waitEnded(int ms)
    {
        const bool ended = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
        m_output += QString::fromUtf8(m_process.readAll());
        return ended;
    }
    int exitCode() const { return m_process.exitCode(); }
    void kill()
    {
        m_process.kill(); // SIGKILL: no chance to finish anything
        m_process.waitForFinished(10'000);
        m_output += QString::fromUtf8(m_process.readAll());
    }
    // The port of "escuchando en host:port".
    int port() const
    {
        static const QRegularExpression listening(QStringLiteral("escuchando en [^ ]*:(\\d+) "));
        const QRegularExpressionMatch m = listening.match(m_output);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    const QString &output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
};

// Writes the server's settings file for `env`'s database, owner-only (it
// holds a password); `extra` adds keys ("Servidor/…" = value).
inline void writeServerSettings(const ServerEnv &env, const QString &path, int pauseMs,
                                const QVariantMap &extra = {})
{
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("Servidor/Direccion"), QStringLiteral("127.0.0.1"));
    ini.setValue(QStringLiteral("Servidor/Puerto"), 0);
    ini.setValue(QStringLiteral("Servidor/PausaPorPrestamoMs"), pauseMs);
    ini.setValue(QStringLiteral("Servidor/IteracionesClave"), 1000);
    const auto &db = env.settings.database;
    const bool pg = db.kind == qbp::server::config::DatabaseSettings::Kind::PostgreSQL;
    ini.setValue(QStringLiteral("BaseDatos/Tipo"), pg ? QStringLiteral("PG") : QStringLiteral("SQLITE"));
    ini.setValue(QStringLiteral("BaseDatos/Archivo"), db.file);
    ini.setValue(QStringLiteral("BaseDatos/Servidor"), db.host);
    ini.setValue(QStringLiteral("BaseDatos/Puerto"), db.port);
    ini.setValue(QStringLiteral("BaseDatos/Base"), db.name);
    ini.setValue(QStringLiteral("BaseDatos/Usuario"), db.user);
    ini.setValue(QStringLiteral("Demo/Usuario"), DemoUser);
    ini.setValue(QStringLiteral("Demo/Clave"), DemoPassword);
    ini.setValue(QStringLiteral("Demo/Prestamos"), env.settings.demo.loans);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace qbptest
