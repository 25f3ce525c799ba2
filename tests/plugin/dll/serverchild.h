#pragma once

// One reference server for the whole test executable, started as a child
// process on a temporary installation folder (QBP_HOME) with its demo data.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace dlltest {

inline const QString Usuario = QStringLiteral("prueba");
inline const QString Clave = QStringLiteral("clave-de-prueba");

inline QString binaryDir()
{
    return qEnvironmentVariable("QBP_BINARY_DIR");
}

class ServerChild
{
public:
    // Starts it on first use; empty error when it is listening.
    static ServerChild &instance()
    {
        static ServerChild server;
        return server;
    }
    const QString &error() const { return m_error; }
    QString home() const { return m_home.path(); }

    ~ServerChild()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

private:
    ServerChild()
    {
        qputenv("QBP_HOME", QFile::encodeName(m_home.path()));
        QFile ini(QDir(m_home.path()).filePath(QStringLiteral("servidor.ini")));
        if (!ini.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write servidor.ini");
            return;
        }
        ini.write("[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nIteracionesClave=1000\n"
                  "[Demo]\nUsuario=prueba\nClave=clave-de-prueba\nPrestamos=200\n");
        ini.close();
        ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // it holds a password
        m_process.setProgram(QDir(binaryDir()).filePath(QStringLiteral("server/qbp-server")));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("qbp-server did not start");
            return;
        }
        QByteArray out;
        while (!out.contains("escuchando") && m_process.waitForReadyRead(60000))
            out += m_process.readAllStandardOutput();
        if (!out.contains("escuchando"))
            m_error = QStringLiteral("qbp-server did not listen: ") + QString::fromLocal8Bit(out);
    }

    QTemporaryDir m_home;
    QProcess m_process;
    QString m_error;
};

} // namespace dlltest
