// The sequence counter hands out 32-bit numbers only: a number that would
// not fit is refused and nothing changes.

#include "library/log/counter.h"
#include "support.h"

#include "platform/core/error.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Company, counter and table rows as text, to compare before and after.
QString state(SDatabase &db)
{
    QString out;
    // Both queries are sorted, so equal contents give equal text whatever order the tables are
    // stored in.
    for (const char *sql : {"SELECT COD_EMPR, NOM_TABL, RMT_MAXI FROM GN_CORMT ORDER BY COD_EMPR, NOM_TABL",
                            "SELECT COD_EMPR, RMT_GRAN FROM QB_GRAND ORDER BY COD_EMPR, RMT_GRAN"}) {
        QSqlQuery q = db.execQuery(QString::fromLatin1(sql), {});
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                out += q.value(i).toString() + u'|';
            // The bar after each value and the break after each row keep different contents apart:
            // 1 and 23 do not read like 12 and 3.
            out += u'\n';
        }
    }
    return out;
}

using CounterRangeTest = logtest::DriverTest;

} // namespace

// The next number is one above the higher of the company's counter and the table's largest value:
// 2147483646 gives 2147483647, and -7 gives -6. One more than 2147483647 no longer fits. The lower
// limit counts too, since -5000000000 would lead to -4999999999.
TEST_P(CounterRangeTest, ANumberBeyond32BitsIsRefusedAndNothingChanges)
{
    // A target table whose column holds 64-bit numbers.
    m_db->execSQL(QStringLiteral("DROP TABLE IF EXISTS QB_GRAND"));
    // BIGINT lets the table hold values that the 32-bit result cannot, which the refusal cases
    // need.
    m_db->execSQL(QStringLiteral("CREATE TABLE QB_GRAND (COD_EMPR SMALLINT NOT NULL, RMT_GRAN BIGINT NOT NULL)"));
    struct Case
    {
        const char *what;
        const char *counter; // RMT_MAXI of company 5's counter, or nullptr for none
        std::vector<qint64> rows;
        // Zero can mark a refusal only while no case has 0 as its real next number, so a table
        // whose largest value is -1 cannot be described here.
        qint64 expected; // 0: refused
    };
    const Case cases[] = {
        {"the last 32-bit number from the counter", "2147483646", {}, 2147483647},
        {"the last 32-bit number from the table", nullptr, {2147483646}, 2147483647},
        {"a counter at the 32-bit maximum", "2147483647", {5}, 0},
        {"a table at the 32-bit maximum, no counter yet", nullptr, {2147483647}, 0},
        {"a table beyond 32 bits, counter behind it", "10", {5000000000LL}, 0},
        {"a table at the 64-bit maximum", "10", {9223372036854775807LL}, 0},
        {"a table far below the 32-bit minimum", nullptr, {-5000000000LL}, 0},
        {"a counter ahead of a table beyond 32 bits is still refused", "20", {3000000000LL}, 0},
        {"a negative table still counts up", nullptr, {-7}, -6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are emptied so that no case starts from the numbers of the one before.
        m_db->execSQL(QStringLiteral("DELETE FROM GN_CORMT"));
        m_db->execSQL(QStringLiteral("DELETE FROM QB_GRAND"));
        if (c.counter)
            m_db->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (5, 'QB_GRAND', %1)").arg(QLatin1String(c.counter)));
        // Already at the maximum, so company 5 would be refused wrongly if the companies were
        // mixed up. It is also part of the compared state, so a change to it would show.
        m_db->execSQL(QStringLiteral("INSERT INTO GN_CORMT VALUES (6, 'QB_GRAND', 2147483647)")); // another company
        for (qint64 n : c.rows)
            m_db->execSQL(QStringLiteral("INSERT INTO QB_GRAND VALUES (5, %1)").arg(n));
        const QString before = state(*m_db);
        if (c.expected != 0) {
            EXPECT_EQ(gnlibre::log::generarRMT(*m_db, 5, QStringLiteral("QB_GRAND"), QStringLiteral("RMT_GRAN")), c.expected);
            // A number handed out must leave a trace in the tables, or the next call could give it
            // again.
            EXPECT_NE(state(*m_db), before);
            continue;
        }
        try {
            const qint32 n = gnlibre::log::generarRMT(*m_db, 5, QStringLiteral("QB_GRAND"), QStringLiteral("RMT_GRAN"));
            ADD_FAILURE() << "handed out " << n;
        } catch (const rtl::Exception &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("GenerarRMT: el número siguiente de la columna RMT_GRAN "
                                                              "de QB_GRAND para la empresa 5 no cabe en un entero de 32 "
                                                              "bits")))
                << e.what();
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("no se cambió nada"))) << e.what();
        }
        // Compares the whole contents, the other company's counter included. The refused call must
        // also have ended its transaction, or the deletes of the next case would run inside it.
        EXPECT_EQ(state(*m_db), before);
        EXPECT_FALSE(m_db->inTransaction());
    }
}

LOGTEST_BOTH_DRIVERS(CounterRangeTest);
