#pragma once

// The test database of the data-access tests: a temporary SQLite file, or a
// schema of its own on the test cluster (support/postgres.h), so that test
// programs running side by side do not meet.

#include "host/data/sdatabase.h"
#include "support/postgres.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace testdb {

// Settings of a connection to the cluster's shared test database.
inline SConnectionSettings pgBaseSettings()
{
    const qbptest::PgCluster c = qbptest::postgresCluster();
    SConnectionSettings s;
    s.driverId = QStringLiteral("PG");
    s.server = c.host;
    s.port = c.port;
    s.userName = c.user;
    s.database = c.database;
    return s;
}

// A database for one test: SQLITE or PG. PG makes its own schema and drops
// it at the end.
class TestDatabase
{
public:
    explicit TestDatabase(const QString &driverId) : m_driverId(driverId)
    {
        if (driverId == QLatin1String("SQLITE")) {
            m_settings.driverId = QStringLiteral("SQLITE");
            m_settings.database = m_dir.filePath(QStringLiteral("test.db"));
        } else {
            m_schema = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
            SDatabase admin;
            admin.setSettings(pgBaseSettings());
            admin.open();
            admin.execSQL(QStringLiteral("CREATE SCHEMA ") + m_schema);
            m_settings = pgBaseSettings();
            m_settings.options = QStringLiteral("options='-c search_path=%1'").arg(m_schema);
        }
    }

    ~TestDatabase()
    {
        if (!m_schema.isEmpty()) {
            try {
                SDatabase admin;
                admin.setSettings(pgBaseSettings());
                admin.open();
                admin.execSQL(QStringLiteral("DROP SCHEMA ") + m_schema + QStringLiteral(" CASCADE"));
            } catch (...) {
            }
        }
    }

    const SConnectionSettings &settings() const { return m_settings; }
    const QString &driverId() const { return m_driverId; }
    bool isSqlite() const { return m_driverId == QLatin1String("SQLITE"); }

    // The GN_DLOGE error-log table.
    static QString createGnDloge(bool sqlite)
    {
        const QString dt = sqlite ? QStringLiteral("DATETIME") : QStringLiteral("TIMESTAMP(3)");
        return QStringLiteral("CREATE TABLE GN_DLOGE ("
                              " ACT_USUA VARCHAR(8) NOT NULL, ACT_HORA %1 NOT NULL, ACT_ESTA CHAR(1) NOT NULL,"
                              " COD_EMPR SMALLINT NOT NULL, RMT_LOGP INTEGER NOT NULL, COD_USUA CHAR(8) NOT NULL,"
                              " COD_PROG CHAR(8) NOT NULL, FEC_PROC %1 NOT NULL, RMT_ERRO INTEGER NOT NULL,"
                              " RMT_THRD INTEGER NOT NULL, TXT_ERRO TEXT,"
                              " PRIMARY KEY (COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_ERRO, RMT_THRD))")
            .arg(dt);
    }

private:
    QString m_driverId;
    QTemporaryDir m_dir;
    QString m_schema;
    SConnectionSettings m_settings;
};

// The drivers a parameterised test runs on; PG is skipped with a reason
// when no server is configured.
inline std::vector<std::string> drivers()
{
    return {"SQLITE", "PG"};
}

#define QBP_SKIP_WITHOUT_PG(driverId)                                                                                            \
    do {                                                                                                                         \
        if ((driverId) == std::string("PG"))                                                                                     \
            QBP_SKIP_WITHOUT_POSTGRES();                                                                                         \
    } while (0)

} // namespace testdb
