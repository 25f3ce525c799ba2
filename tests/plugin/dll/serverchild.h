#pragma once

// One reference server for the whole test executable, started as a child
// process on a temporary installation folder (QBP_HOME) with its demo data.

#include "support/serverprocess.h"

#include <QDir>
#include <QFile>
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

private:
    ServerChild()
    {
        qputenv("QBP_HOME", QFile::encodeName(m_home.path()));
        const QString ini = QDir(m_home.path()).filePath(QStringLiteral("servidor.ini"));
        qbptest::ServerProcess::writeSettings(ini, "[Servidor]\nDireccion=127.0.0.1\nPuerto=0\nIteracionesClave=1000\n"
                                                   "[Demo]\nUsuario=prueba\nClave=clave-de-prueba\nPrestamos=200\n");
        m_server = std::make_unique<qbptest::ServerProcess>(m_home.path());
        if (!m_server->start({}))
            m_error = QStringLiteral("qbp-server did not start");
        else if (!m_server->waitListening(60'000))
            m_error = QStringLiteral("qbp-server did not listen: ") + m_server->output();
    }

    QTemporaryDir m_home;
    std::unique_ptr<qbptest::ServerProcess> m_server;
    QString m_error;
};

} // namespace dlltest
