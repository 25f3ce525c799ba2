// The sequence counter: numbers above the counter and the table, names that
// never reach SQL, and concurrent writers.

#include "library/log/counter.h"
#include "library/ugnlibre.h"
#include "support.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

namespace {

// Adds one GN_DLOGF row in which only the company and the number vary. The INSERT names no
// columns, so the values must stay in the table's column order.
void insertFlag(SDatabase &db, int company, int number)
{
    db.execSQL(QStringLiteral("INSERT INTO GN_DLOGF VALUES ('qbp', '2024-01-01 00:00:00.000', 'A', %1, 1, 'qbp',"
                              " 'BPPDICO', '2024-01-01 00:00:00.000', %2, 'x')")
                   .arg(company)
                   .arg(number));
}

// Reads the whole counter table as "company|table|number" lines. The fixed order makes the result
// comparable with a plain list, and because no row is filtered out, an unexpected extra counter
// fails the comparison too.
QStringList counters(SDatabase &db)
{
    QSqlQuery q = db.execQuery("SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT ORDER BY COD_EMPR, NOM_TABL", {});
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1|%2|%3").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
    return rows;
}

using CounterTest = logtest::DriverTest;

} // namespace

// The number handed out is one more than the larger of the stored counter and the company's
// highest number in the table, and the counter row then holds that same number.
TEST_P(CounterTest, HandsOutOneMoreThanTheCounterAndTheTable)
{
    struct Case
    {
        const char *what;
        const char *counterSql;                 // the counter row before, or nullptr
        std::vector<std::pair<int, int>> flags; // company, RMT_FLAG
        const char *table;
        qint32 expected;
        QStringList countersAfter;
    };
    // With the counter at 10 and a row numbered 15 the answer is 16; with the counter at 20 and
    // the same row it is 21. Company 6's row 50 leaves company 5 starting at 1, and a lower-case
    // table name finds or creates the upper-case counter.
    const Case cases[] = {
        {"first use, empty table", nullptr, {}, "GN_DLOGF", 1, {"5|GN_DLOGF|1"}},
        {"first use over existing rows", nullptr, {{5, 4}, {5, 9}}, "GN_DLOGF", 10, {"5|GN_DLOGF|10"}},
        {"table ahead of the counter", "(5, 'GN_DLOGF', 10)", {{5, 15}}, "GN_DLOGF", 16, {"5|GN_DLOGF|16"}},
        {"counter ahead of the table", "(5, 'GN_DLOGF', 20)", {{5, 15}}, "GN_DLOGF", 21, {"5|GN_DLOGF|21"}},
        {"another company's rows do not count", nullptr, {{6, 50}}, "GN_DLOGF", 1, {"5|GN_DLOGF|1"}},
        {"table name in lower case", "(5, 'GN_DLOGF', 10)", {}, "gn_dlogf", 11, {"5|GN_DLOGF|11"}},
        {"new counter in lower case", nullptr, {}, "gn_dlogf", 1, {"5|GN_DLOGF|1"}},
        {"a null counter is given a number once", "(5, 'GN_DLOGF', NULL)", {{5, 3}}, "GN_DLOGF", 4, {"5|GN_DLOGF|4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one database, so both tables are emptied first; otherwise row 9 of the
        // second case would raise the numbers of the cases after it.
        m_db->execSQL("DELETE FROM GN_CORMT");
        m_db->execSQL("DELETE FROM GN_DLOGF");
        if (c.counterSql)
            m_db->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES %1").arg(QLatin1String(c.counterSql)));
        for (const auto &[company, number] : c.flags)
            insertFlag(*m_db, company, number);
        EXPECT_EQ(gnlibre::log::generarRMT(*m_db, 5, QString::fromLatin1(c.table), "RMT_FLAG"), c.expected);
        EXPECT_EQ(counters(*m_db), c.countersAfter);
    }
}

// 70000 is 65536 + 4464, so the low 16 bits give company 4464, the key the counter row must carry.
TEST_P(CounterTest, TheLibraryTakesTheCompanysLow16BitsAndItsOwnConnection)
{
    rtl::setInstallationDir(m_dir.path());
    // The settings are written before the library object is built, so they are in place whenever
    // it looks for its database.
    logtest::writeDatabaseIni(m_dir.path(), logtest::settingsFor(driver(), m_dir));
    {
        TDtmGnLibre lib;
        EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({rtl::Variant(qint32(70000)), "GN_DLOGF", "RMT_FLAG"})), 1);
        // The table still has no row for this company, so the 2 can come only from the counter
        // that the first call stored.
        EXPECT_EQ(lib.GenerarRMT(rtl::VarArrayOf({rtl::Variant(qint32(70000)), "GN_DLOGF", "RMT_FLAG"})), 2);
    }
    EXPECT_EQ(counters(*m_db), QStringList({"4464|GN_DLOGF|2"}));
    // The folder is a setting of the whole process; clearing it keeps later tests from looking in
    // this test's folder.
    rtl::setInstallationDir(QString());
}

TEST_P(CounterTest, ConcurrentWritersNeverReceiveTheSameNumber)
{
    // Starts with no counter row, so the writers also race to create it.
    const int writers = driver() == logtest::Postgres ? 6 : 4;
    const int each = driver() == logtest::Postgres ? 40 : 25;
    // The existing row 3 makes 4 the first number to be handed out, although no counter exists
    // yet.
    insertFlag(*m_db, 5, 3);
    std::mutex guard;
    std::vector<qint32> numbers;
    QStringList errors;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&] {
            // An exception that left the thread function would end the whole test program, so its
            // text is kept and checked after the join.
            try {
                // Each writer opens its own connection inside its thread, because a Qt SQL
                // connection may be used only in the thread that created it.
                auto db = logtest::connect(driver(), m_dir);
                for (int i = 0; i < each; ++i) {
                    const qint32 n = gnlibre::log::generarRMT(*db, 5, "GN_DLOGF", "RMT_FLAG");
                    // Taken after the number has arrived, so the mutex protects the shared lists
                    // without making the writers take turns in generarRMT.
                    const std::lock_guard lock(guard);
                    numbers.push_back(n);
                }
            } catch (const rtl::Exception &e) {
                const std::lock_guard lock(guard);
                errors << e.message();
            }
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Threads finish in no fixed order, so only the sorted list can be compared. On PostgreSQL 6
    // writers with 40 calls each must give 4 to 243, on the other driver 4 writers with 25 give 4
    // to 103.
    std::sort(numbers.begin(), numbers.end());
    std::vector<qint32> expected(size_t(writers * each));
    std::iota(expected.begin(), expected.end(), 4);
    EXPECT_EQ(numbers, expected) << "every number once, none skipped";
    EXPECT_EQ(counters(*m_db), QStringList({QStringLiteral("5|GN_DLOGF|%1").arg(3 + writers * each)}));
}

LOGTEST_BOTH_DRIVERS(CounterTest);

// One dot may join two names, each starting with a letter or underscore; letters outside ASCII
// count as letters.
TEST(GenerarRMT, AcceptsOnlyPlainIdentifiers)
{
    const char *good[] = {"GN_DLOGF", "dbo.GN_DLOGF", "_x1", "AÑO_2", "rmt_flag"};
    // The name ending in a line break matters: a pattern closed with a plain $ would accept it,
    // since $ also matches just before a final line break.
    const char *bad[] = {
        "",   "1AB",        "GN DLOGF", "GN_DLOGF;DROP TABLE GN_CORMT", "a.b.c", ".x", "x.", "x'y", "x--", "\"x\"",
        "x)", "GN_DLOGF\n", "x/*y*/"};
    for (const char *name : good)
        EXPECT_TRUE(gnlibre::log::esIdentificadorSimple(QString::fromUtf8(name))) << name;
    for (const char *name : bad)
        EXPECT_FALSE(gnlibre::log::esIdentificadorSimple(QString::fromUtf8(name))) << name;
}

TEST(GenerarRMT, RefusesABadNameBeforeAnyStatementRuns)
{
    // Neither connection is usable: any statement would fail with another error.
    QTemporaryDir home;
    rtl::setInstallationDir(home.path());
    SDatabase closed;
    TDtmGnLibre lib;
    // The second pair has a good table name, so the refusal must come from the check on the
    // column.
    const std::pair<const char *, const char *> cases[] = {
        {"GN_DLOGF WHERE 1=1; DELETE FROM GN_CORMT --", "RMT_FLAG"},
        {"GN_DLOGF", "RMT_FLAG) FROM GN_CORMT --"},
    };
    for (const auto &[table, column] : cases) {
        // Pass 0 calls the function directly and pass 1 goes through the library's variant array,
        // so both entries must refuse with the same message.
        for (int viaLibrary = 0; viaLibrary < 2; ++viaLibrary) {
            try {
                if (viaLibrary)
                    lib.GenerarRMT(rtl::VarArrayOf({rtl::Variant(qint16(5)), table, column}));
                else
                    gnlibre::log::generarRMT(closed, 5, table, column);
                FAIL() << table << " / " << column;
            } catch (const rtl::Exception &e) {
                EXPECT_TRUE(e.message().startsWith("GenerarRMT: el nombre de")) << e.what();
                EXPECT_TRUE(e.message().contains("no es válido")) << e.what();
            }
        }
    }
    // The library must check the names before it opens its connection, not merely before it sends
    // the statement.
    EXPECT_FALSE(lib.DBGnLibre->connected());
    rtl::setInstallationDir(QString());
}
