#pragma once

// Real databases for the log tests: a SQLite file in a temporary folder, or
// the PostgreSQL cluster named by QBP_PG_* (each test process in a schema of
// its own, so that other suites on the same cluster are not disturbed).

#include "host/data/sdatabase.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace logtest {

inline constexpr const char *Sqlite = "SQLITE";
inline constexpr const char *Postgres = "PG";

// True when the PostgreSQL cases can run.
bool pgAvailable();
// Settings of a new connection to the driver's test database; `dir` holds
// the SQLite file.
SConnectionSettings settingsFor(const QString &driver, const QTemporaryDir &dir);
std::unique_ptr<SDatabase> connect(const QString &driver, const QTemporaryDir &dir);
// Drops and creates GN_DLOGE, GN_DLOGF, GN_CORMT and GN_PROGR.
void createSchema(SDatabase &db);
// The first column of the first row of a query, as text ("" for null or
// no row), and the number of rows.
QString scalar(SDatabase &db, const QString &sql);
int count(SDatabase &db, const QString &sql);

// Writes <dir>/Database.ini with a [DBGnLibre] section for these settings.
void writeDatabaseIni(const QString &dir, const SConnectionSettings &s);

// One test body for both drivers; the PostgreSQL case skips without a cluster.
class DriverTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override;
    QString driver() const { return QString::fromLatin1(GetParam()); }

    QTemporaryDir m_dir;
    std::unique_ptr<SDatabase> m_db;
};

std::string driverName(const ::testing::TestParamInfo<const char *> &info);

} // namespace logtest

#define LOGTEST_BOTH_DRIVERS(Suite)                                                                                    \
    INSTANTIATE_TEST_SUITE_P(Drivers, Suite, ::testing::Values(logtest::Sqlite, logtest::Postgres), logtest::driverName)
