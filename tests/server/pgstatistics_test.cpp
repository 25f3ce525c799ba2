#include "server/serverfixture.h"

#include "server/db/schema.h"
#include "server/db/statements.h"
#include "server/run/selection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace qbptest;
namespace db = qbp::server::db;
namespace run = qbp::server::run;

namespace {

// The selection's join, as the fetch runs it for company 1 (the values
// written in: EXPLAIN takes no parameters).
QString selection()
{
    QString text = db::sql::selectionLines().join(QStringLiteral("\r\n")) + QStringLiteral("\r\n") + run::companyCondition();
    text.replace(QStringLiteral(":P_FEC_CAPI"), QStringLiteral("'2030-01-01 00:00:00.000'"));
    text.replace(run::companyPlaceholder(), QStringLiteral("1"));
    return text;
}

struct Plan
{
    double estimate = 0; // rows
    int rows = 0;        // real
    QStringList joins;   // node types of the joins
};

void joinsOf(const QJsonObject &node, QStringList &out)
{
    const QString type = node.value(QStringLiteral("Node Type")).toString();
    if (type.contains(QStringLiteral("Join")) || type.contains(QStringLiteral("Nested Loop")))
        out << type;
    for (const QJsonValue &child : node.value(QStringLiteral("Plans")).toArray())
        joinsOf(child.toObject(), out);
}

// The planner's plan of the selection and its real count.
Plan planOf(QSqlDatabase connection)
{
    Plan out;
    QSqlQuery plan(connection);
    EXPECT_TRUE(plan.exec(QStringLiteral("EXPLAIN (FORMAT JSON) ") + selection()));
    EXPECT_TRUE(plan.next());
    const QJsonDocument doc = QJsonDocument::fromJson(plan.value(0).toString().toUtf8());
    const QJsonObject top = doc.array().at(0).toObject().value(QStringLiteral("Plan")).toObject();
    out.estimate = top.value(QStringLiteral("Plan Rows")).toDouble();
    joinsOf(top, out.joins);
    QSqlQuery count(connection);
    EXPECT_TRUE(count.exec(QStringLiteral("SELECT COUNT(*) FROM (") + selection() + QStringLiteral(") S")));
    EXPECT_TRUE(count.next());
    out.rows = count.value(0).toInt();
    return out;
}

// Employees of three companies numbered within each, one contract each
// numbered as its employee, loans spread over them: the correlation of the
// demo data and of a payroll, at a size where ANALYZE samples the tables.
void fill(QSqlDatabase connection)
{
    const char *const statements[] = {
        "INSERT INTO BI_EMPLE SELECT E, 1000000 * E + G, 'APELLIDO', 'NOMBRE', 'QBP', TIMESTAMP '2024-01-01', 'A'"
        " FROM generate_series(1, 3) E, generate_series(1, 20000) G",
        "INSERT INTO NM_CONTR SELECT E, 1000000 * E + G, 'C' || LPAD(G::TEXT, 6, '0'), 'S', 'CAR01', 100, 'QBP',"
        " TIMESTAMP '2024-01-01', 'A' FROM generate_series(1, 3) E, generate_series(1, 20000) G",
        "INSERT INTO BP_MAPRE SELECT E, T, 'TIPO', 501, 'QBP', TIMESTAMP '2024-01-01', 'A'"
        " FROM generate_series(1, 3) E, generate_series(1, 6) T",
        "INSERT INTO GN_TERCE SELECT E, T, 'TERCERO', 'QBP', TIMESTAMP '2024-01-01', 'A'"
        " FROM generate_series(1, 3) E, generate_series(1, 5) T",
        "INSERT INTO BP_EMPRE SELECT E, G, 1000000 * E + 1 + G % 20000, 'C' || LPAD((1 + G % 20000)::TEXT, 6, '0'),"
        " 1 + G % 6, 1 + G % 5, TIMESTAMP '2020-01-01', TIMESTAMP '2020-01-01' + (G % 3000) * INTERVAL '1 day',"
        " 1000, 12, 1, 100, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
        " CASE WHEN G % 10 < 7 THEN 'A' ELSE 'C' END, 'QBP', TIMESTAMP '2024-01-01', 'A'"
        " FROM generate_series(1, 3) E, generate_series(1, 40000) G",
        "ANALYZE",
    };
    for (const char *statement : statements)
        db::execute(connection, QString::fromLatin1(statement));
}

} // namespace

// PostgreSQL multiplies the selectivities of the contract's two keys; the
// schema's statistics let it size the selection's join near its rows, so
// it hashes the small tables instead of nesting loops over the loans. A
// database of an earlier version, without them, gets them at start-up.
TEST(PgStatistics, TheSelectionJoinIsSizedNearItsRows)
{
    QBP_SKIP_WITHOUT_POSTGRES();
    PgDatabase pg;
    db::Database database(serverSettings(pg));
    db::createSchema(database);
    fill(database.connection());

    // Within the companies' factor (the employee codes are counted over
    // all of them), against one row without the statistics.
    const Plan good = planOf(database.connection());
    ASSERT_GT(good.rows, 10000);
    EXPECT_GT(good.estimate, good.rows / 20.0) << good.estimate << " of " << good.rows;
    EXPECT_LT(good.estimate, good.rows * 3.0) << good.estimate << " of " << good.rows;
    EXPECT_EQ(good.joins.size(), 4);
    EXPECT_FALSE(good.joins.contains(QStringLiteral("Nested Loop"))) << good.joins.join(u',').toStdString();

    // As an earlier version left it.
    for (const char *table : {"NM_CONTR", "BP_EMPRE"})
        db::execute(database.connection(),
                    QStringLiteral("ALTER TABLE %1 ALTER COLUMN NRO_CONT RESET (n_distinct)").arg(QLatin1String(table)));
    db::execute(database.connection(), QStringLiteral("ANALYZE"));
    const Plan old = planOf(database.connection());
    EXPECT_LT(old.estimate, good.rows / 100.0);
    EXPECT_TRUE(old.joins.contains(QStringLiteral("Nested Loop"))) << old.joins.join(u',').toStdString();

    db::upgradeSchema(database);
    const Plan again = planOf(database.connection());
    EXPECT_GT(again.estimate, good.rows / 20.0) << again.estimate << " of " << good.rows;
    EXPECT_FALSE(again.joins.contains(QStringLiteral("Nested Loop"))) << again.joins.join(u',').toStdString();
}
