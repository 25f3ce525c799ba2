#pragma once

// The reference server as its own program (qbp-server of this build) on a
// test's installation folder: the one way tests start it as a child.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace qbptest {

class ServerProcess
{
public:
    // The child's installation folder (QBP_HOME) is `home`.
    explicit ServerProcess(const QString &home);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // The qbp-server program of this build.
    static QString program();
    // Writes a settings file readable by its owner only (it may hold passwords).
    static void writeSettings(const QString &path, const QByteArray &text);
    // The same from "Section/Key" values.
    static void writeSettings(const QString &path, const QMap<QString, QVariant> &values);

    // Before start(): a variable of the child's environment, or none.
    void setEnvironment(const QString &name, const QString &value);
    void removeEnvironment(const QString &name);

    // Starts it with `arguments`; false when the program did not start.
    bool start(const QStringList &arguments);
    // A new one on `home`, started with `arguments`.
    static std::unique_ptr<ServerProcess> started(const QString &home, const QStringList &arguments);
    // Waits for the line that says where it listens; false when it ended first.
    bool waitListening(int ms = 120'000);
    int port() const { return m_port; }
    QString endpoint() const { return m_endpoint; }

    // SIGTERM and a wait for its end, SIGKILL after 30 s.
    void stop();
    // SIGKILL: no chance to finish anything.
    void kill();
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    // Everything it wrote so far: standard output, then its log.
    QString output();
    // What it logged (standard error, kept in a file so that a server that
    // logs much never waits for the test to read), waiting briefly for
    // lines on their way.
    QString log();
    // The largest resident size it has had, in kB (0 when gone).
    qint64 peakResidentKb() const;
    // Its resident size now, in kB (0 when gone).
    qint64 residentKb() const;

private:
    void collect();

    QProcessEnvironment m_env;
    QTemporaryDir m_logDir;
    QProcess m_process;
    QString m_output;
    QString m_endpoint;
    int m_port = 0;
};

} // namespace qbptest

// The build folder ctest names into `var`; outside ctest the running test is skipped.
#define QBP_BINARY_DIR_OR_SKIP(var)                                                                                              \
    do {                                                                                                                         \
        (var) = qEnvironmentVariable("QBP_BINARY_DIR");                                                                          \
        if ((var).isEmpty())                                                                                                     \
            GTEST_SKIP() << "QBP_BINARY_DIR is not set: run through ctest";                                                      \
    } while (0)
