/*
 * Reads the cluster's address from the environment and gives a test its own database, created and
 * dropped through a short-lived connection to the shared one. Problems are reported as failures of
 * the running test, not thrown.
 */
#include "support/postgres.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <atomic>

namespace qbptest {

namespace {

// Runs `statement` on the cluster's shared database.
void administer(const QString &statement, bool mustSucceed)
{
    const PgCluster c = postgresCluster();
    const QString conn = QStringLiteral("qbp-test-admin");
    {
        // db and q must be gone before removeDatabase(), which otherwise warns that the connection
        // is still in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
        db.setHostName(c.host);
        db.setPort(c.port);
        db.setUserName(c.user);
        db.setDatabaseName(c.database);
        if (!db.open()) {
            ADD_FAILURE() << "cannot reach the PostgreSQL cluster";
        } else {
            QSqlQuery q(db);
            if (!q.exec(statement) && mustSucceed)
                ADD_FAILURE() << statement.toStdString() << " failed";
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(conn);
}

} // namespace

bool postgresAvailable()
{
    return !qEnvironmentVariableIsEmpty("QBP_PG_HOST");
}

PgCluster postgresCluster()
{
    PgCluster c;
    c.host = qEnvironmentVariable("QBP_PG_HOST");
    c.port = qEnvironmentVariableIntValue("QBP_PG_PORT");
    c.user = qEnvironmentVariable("QBP_PG_USER", QStringLiteral("qbp"));
    c.database = qEnvironmentVariable("QBP_PG_DATABASE", QStringLiteral("qbp_test"));
    return c;
}

PgDatabase::PgDatabase()
{
    static std::atomic<int> serial{0};
    // The process id separates programs running side by side, the serial the databases of one
    // program: process 4711 makes qbp_srv_4711_1, then qbp_srv_4711_2.
    m_name = QStringLiteral("qbp_srv_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
    administer(QStringLiteral("CREATE DATABASE %1").arg(m_name), true);
}

PgDatabase::~PgDatabase()
{
    // FORCE ends sessions still connected, which would otherwise block the drop.
    administer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name), false);
}

} // namespace qbptest
