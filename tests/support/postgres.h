#pragma once

// The PostgreSQL cluster that the test command starts (QBP_PG_*), the one
// skip for cases that need it, and a database of its own for one test.

#include <QString>
#include <gtest/gtest.h>

namespace qbptest {

struct PgCluster
{
    QString host;
    int port = 0;
    QString user;
    QString database; // the cluster's shared test database
};

// True when QBP_PG_HOST names a cluster for this run.
bool postgresAvailable();
PgCluster postgresCluster();

inline constexpr const char *NoPostgres = "QBP_PG_HOST is not set: no PostgreSQL cluster for this run";

// A database created on the cluster for one test and dropped after it.
class PgDatabase
{
public:
    PgDatabase();
    ~PgDatabase();
    PgDatabase(const PgDatabase &) = delete;
    PgDatabase &operator=(const PgDatabase &) = delete;
    const QString &name() const { return m_name; }

private:
    QString m_name;
};

} // namespace qbptest

// Skips the running test when there is no cluster.
#define QBP_SKIP_WITHOUT_POSTGRES()                                                                                              \
    do {                                                                                                                         \
        if (!::qbptest::postgresAvailable())                                                                                     \
            GTEST_SKIP() << ::qbptest::NoPostgres;                                                                               \
    } while (0)
