/*
 * Adds the columns, table and index that the run history needs to a database that already has
 * GN_CORRI and BP_DICOB. What is already there is skipped, so both createSchema and upgradeSchema
 * can end with this call, after committing their own transaction.
 */
#include "server/db/runschema.h"

#include <QSqlRecord>

namespace qbp::server::db {

namespace {

struct Column
{
    const char *table;
    const char *name;
    const char *type; // %D a date-time
};

// None is NOT NULL: existing rows get NULL here, and a NOT NULL column without a default could not
// be added to a table with rows.
const Column Columns[] = {
    {"GN_CORRI", "NUM_MESE", "SMALLINT"},         {"GN_CORRI", "FEC_CAPI", "%D"},         {"GN_CORRI", "VER_PROG", "VARCHAR(20)"},
    {"GN_CORRI", "VAL_SALD", "DOUBLE PRECISION"}, {"GN_CORRI", "RMT_ANTE", "INTEGER"},    {"GN_CORRI", "HSH_ANTE", "VARCHAR(64)"},
    {"GN_CORRI", "HSH_CORR", "VARCHAR(64)"},      {"GN_CORRI", "USU_REVE", "VARCHAR(8)"}, {"GN_CORRI", "FEC_REVE", "%D"},
    {"BP_DICOB", "EST_ANTE", "CHAR(1)"},          {"BP_DICOB", "USU_ANTE", "VARCHAR(8)"}, {"BP_DICOB", "HOR_ANTE", "%D"},
};

bool hasColumn(QSqlDatabase &c, const char *table, const char *column)
{
    const QString t = QString::fromLatin1(table), n = QString::fromLatin1(column);
    // The second try uses lower case, the form PostgreSQL gives to unquoted names.
    return c.record(t).indexOf(n) >= 0 || c.record(t.toLower()).indexOf(n.toLower()) >= 0;
}

bool hasTable(QSqlDatabase &c, const char *name)
{
    for (const QString &t : c.tables())
        if (t.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void addRunHistorySchema(Database &db)
{
    QSqlDatabase c = db.connection();
    // FEC_CAPI, for example, is added as TEXT on SQLite and as TIMESTAMP on PostgreSQL.
    const QString date = db.dialect() == Dialect::SQLite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP");
    Transaction tx(c);
    for (const Column &col : Columns)
        if (!hasColumn(c, col.table, col.name))
            execute(c, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                           .arg(QLatin1String(col.table), QLatin1String(col.name),
                                QString::fromLatin1(col.type).replace(QStringLiteral("%D"), date)));
    if (!hasTable(c, "GN_CORLE"))
        execute(c, QStringLiteral("CREATE TABLE GN_CORLE (RMT_CORR INTEGER NOT NULL PRIMARY KEY,"
                                  " COD_EMPR SMALLINT NOT NULL, TXT_ERRO TEXT)"));
    // The company's history, newest first.
    execute(c, QStringLiteral("CREATE INDEX IF NOT EXISTS GN_CORRI_EMP ON GN_CORRI (COD_EMPR, RMT_CORR)"));
    tx.commit();
}

} // namespace qbp::server::db
