/*
 * Runs the server as a child process with its own environment, and gathers what it writes.
 * Environment changes count only until start() hands them to the process; waitListening() then
 * reads standard output until the server names its address, which sets the port and endpoint.
 * Standard output collects in memory through collect(), while standard error goes to a file in a
 * temporary folder that lives as long as the object.
 */
#include "support/serverprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

namespace qbptest {

ServerProcess::ServerProcess(const QString &home) : m_env(QProcessEnvironment::systemEnvironment())
{
    m_env.insert(QStringLiteral("QBP_HOME"), home);
    // A small quarantine, so the sanitiser's own keeping does not pass for the server's.
    m_env.insert(QStringLiteral("ASAN_OPTIONS"),
                 QStringLiteral("detect_leaks=0:quarantine_size_mb=16:allocator_release_to_os_interval_ms=500"));
}

// May block for up to about 40 s when the child ignores SIGTERM.
ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::program()
{
    QString build = qEnvironmentVariable("QBP_BINARY_DIR");
    if (build.isEmpty())
        build = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    return build + QStringLiteral("/server/qbp-server");
}

void ServerProcess::writeSettings(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
    f.close();
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
}

void ServerProcess::writeSettings(const QString &path, const QMap<QString, QVariant> &values)
{
    {
        // QSettings writes its file at the latest when destroyed, so this block ends before the
        // permissions are set on it.
        QSettings ini(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            ini.setValue(it.key(), it.value());
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
}

void ServerProcess::setEnvironment(const QString &name, const QString &value)
{
    m_env.insert(name, value);
}

void ServerProcess::removeEnvironment(const QString &name)
{
    m_env.remove(name);
}

bool ServerProcess::start(const QStringList &arguments)
{
    m_process.setProcessEnvironment(m_env);
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("stderr.log")));
    m_process.start(program(), arguments);
    return m_process.waitForStarted(10'000);
}

std::unique_ptr<ServerProcess> ServerProcess::started(const QString &home, const QStringList &arguments)
{
    auto server = std::make_unique<ServerProcess>(home);
    // A failed start is recorded in the test but the object is still returned, so callers never
    // get null.
    EXPECT_TRUE(server->start(arguments)) << program().toStdString();
    return server;
}

bool ServerProcess::waitListening(int ms)
{
    static const QRegularExpression line(QStringLiteral("escuchando en (\\S+):(\\d+)"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && m_process.state() != QProcess::NotRunning) {
        // Waits in short steps so that the time limit and the child's end are noticed even when
        // nothing is printed.
        m_process.waitForReadyRead(200);
        collect();
        const auto m = line.match(m_output);
        if (m.hasMatch()) {
            m_port = m.captured(2).toInt();
            m_endpoint = m.captured(1) + QLatin1Char(':') + m.captured(2);
            return true;
        }
    }
    collect();
    return false;
}

void ServerProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(30'000)) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }
    collect();
}

void ServerProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
    collect();
}

QString ServerProcess::output()
{
    collect();
    return m_output + log();
}

QString ServerProcess::log()
{
    QFile file(m_logDir.filePath(QStringLiteral("stderr.log")));
    qint64 size = -1;
    // Waits until two looks at the size, 300 ms apart, agree. Starting at -1 forces at least one
    // pause for a running server; one that has ended is read at once.
    while (m_process.state() == QProcess::Running && file.size() != size) {
        size = file.size();
        QThread::msleep(300);
    }
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

namespace {

// Picks one field from the kernel's status text: "VmRSS:  5120 kB" gives 5120. A process that is
// gone has no such file, which gives 0.
qint64 statusKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression line(QStringLiteral("%1:\\s+(\\d+) kB").arg(QLatin1String(field)));
    const auto m = line.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

} // namespace

qint64 ServerProcess::peakResidentKb() const
{
    return statusKb(m_process.processId(), "VmHWM");
}

qint64 ServerProcess::residentKb() const
{
    return statusKb(m_process.processId(), "VmRSS");
}

void ServerProcess::collect()
{
    // Reading empties the process's buffer, so m_output is the only place that keeps the earlier
    // text.
    m_output += QString::fromUtf8(m_process.readAllStandardOutput());
}

} // namespace qbptest
