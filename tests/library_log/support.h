#pragma once

// Real databases for the log tests: a SQLite file in a temporary folder, or
// the PostgreSQL cluster named by QBP_PG_* (each test process in a schema of
// its own, so that other suites on the same cluster are not disturbed).

#include "host/data/sdatabase.h"
#include "library/ugnlibre.h"
#include "platform/core/datetime.h"
#include "platform/core/installation.h"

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

inline const rtl::TDateTime FechaProceso = rtl::EncodeDate(2024, 3, 5);

// The library module on the test database, after InicLog of a program the
// database knows, with the installation in the test's folder; prepare()
// runs just before the module is made.
class LibraryTest : public DriverTest
{
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_db->execSQL(QStringLiteral("INSERT INTO GN_PROGR VALUES ('BPPDICO', 'Difícil cobro', 'qbp', "
                                     "'2024-01-01 00:00:00.000', 'A')"));
        rtl::setInstallationDir(m_dir.path());
        prepare();
        lib = std::make_unique<TDtmGnLibre>();
        lib->InicLog(QStringLiteral("bppdico"), 5, 777, m_db.get(), QStringLiteral("usr1"), FechaProceso, QString(), 3);
    }
    void TearDown() override
    {
        lib.reset();
        rtl::setInstallationDir(QString());
    }
    virtual void prepare() {}

    std::unique_ptr<TDtmGnLibre> lib;
};

} // namespace logtest

#define LOGTEST_BOTH_DRIVERS(Suite)                                                                                              \
    INSTANTIATE_TEST_SUITE_P(Drivers, Suite, ::testing::Values(logtest::Sqlite, logtest::Postgres), logtest::driverName)
