/*
 * Starts a demonstration server for a test and fills the session globals with the parameters that
 * a login to it needs. SetUp points the installation folder at a temporary directory, starts the
 * server on a database there, registers it, and then sets the globals. TearDown stops the server
 * before it resets the folder and the globals.
 */
#pragma once

// A reference application server on a temporary SQLite database with the
// session globals that a load entry would leave for it.

#include "host/session/ugnproce.h"
#include "platform/core/installation.h"
#include "platform/wire/serverregistry.h"
#include "server/rpc/appserver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

namespace hosttest {

inline const QString Usuario = QStringLiteral("prueba");
inline const QString Clave = QStringLiteral("clave-de-prueba");

// The server, its installation folder and the start-up globals.
class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        rtl::setInstallationDir(m_dir.path());
        qbp::server::config::ServerSettings settings;
        // Port 0 lets the system pick a free port, so the real number exists only after start();
        // registration has to follow it.
        settings.port = 0;
        settings.passwordIterations = 1000;
        settings.demo.user = Usuario;
        settings.demo.password = Clave;
        settings.demo.loans = 300;
        settings.database.file = m_dir.filePath(QStringLiteral("qbpdico.db"));
        server = std::make_unique<qbp::server::rpc::AppServer>(settings);
        server->start();
        server->registerIdentities(rtl::wire::serverRegistryPath());

        LimpiarGlobalesSesion();
        gStProtocolo = QStringLiteral("DCOM");
        gStAliasCnx = QStringLiteral("QUELVO");
        gStParSrv = QStringLiteral("127.0.0.1");
        gStParUsu = Usuario;
        gStParPas = Clave;
        gStParEmp = QStringLiteral("2");
        gStServerGUID = QStringLiteral("{17CD3402-04B1-4A80-95DB-9BACBBD51556}");
        gStServerName = QStringLiteral("QBpPdico.QBpPdicoDmr");
        gStServerGUIDNet = QStringLiteral("{0D2717E8-CE87-4A23-9749-19D335E621CF}");
        gStServerNameNet = QStringLiteral("QBpPdicoBD.QBpPdico");
        gStPublicKeyToken = QStringLiteral("3b9e07c4d1a6f825");
        gStNombProg = QStringLiteral("QBpPdico");
    }
    void TearDown() override
    {
        server.reset();
        rtl::setInstallationDir(QString());
        LimpiarGlobalesSesion();
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    std::unique_ptr<qbp::server::rpc::AppServer> server;

private:
    // Declared after server and so destroyed before it. That is why TearDown releases the server
    // itself, while the folder with its database still exists.
    QTemporaryDir m_dir;
};

} // namespace hosttest
