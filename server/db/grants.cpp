/*
 * Keeps the table of user and company pairs that says which companies a user may work on: makes
 * it, fills it for an existing database, and reads, adds or removes pairs. User codes pass through
 * userKey before they are bound, so a lookup matches however the code was typed. Granting,
 * revoking and upgrading each commit a Transaction of their own, while createGrantTable opens none
 * and leaves that to its caller.
 */
#include "server/db/grants.h"

#include "platform/core/error.h"
#include "server/config/serverlog.h"

namespace qbp::server::db {

namespace {

const QString CreateTable = QStringLiteral("CREATE TABLE GN_USEMP (COD_USUA VARCHAR(8) NOT NULL, COD_EMPR SMALLINT NOT NULL,"
                                           " PRIMARY KEY (COD_USUA, COD_EMPR))");

QString userKey(const QString &user)
{
    // setUser stores codes in GN_USUAR trimmed and in upper case too, so " ana " finds the row
    // "ANA".
    return user.trimmed().toUpper();
}

bool hasTable(QSqlDatabase db)
{
    // PostgreSQL folds unquoted names to lower case and reports gn_usemp, hence the comparison
    // without case.
    for (const QString &t : db.tables())
        if (t.compare(QLatin1String("GN_USEMP"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool exists(QSqlDatabase db, const QString &sql, const QVariant &value)
{
    QSqlQuery q = prepare(db, sql);
    q.addBindValue(value);
    execute(q);
    return q.next();
}

} // namespace

void createGrantTable(QSqlDatabase db)
{
    execute(db, CreateTable);
}

void upgradeGrants(Database &db)
{
    QSqlDatabase c = db.connection();
    if (hasTable(c))
        return;
    Transaction tx(c);
    execute(c, CreateTable);
    // The two tables are joined without a condition on purpose: 3 users and 4 companies give 12
    // rows.
    execute(
        c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) SELECT U.COD_USUA, E.COD_EMPR FROM GN_USUAR U, GN_EMPRE E"));
    QSqlQuery n = prepare(c, QStringLiteral("SELECT COUNT(DISTINCT COD_USUA), COUNT(DISTINCT COD_EMPR) FROM GN_USEMP"));
    execute(n);
    // Both counts are 0 when either source table is empty, because the product then has no rows.
    const int users = n.next() ? n.value(0).toInt() : 0;
    const int companies = users > 0 ? n.value(1).toInt() : 0;
    n.finish();
    tx.commit();
    // Logged after the commit, so the notice speaks only of grants that are stored.
    config::logLine(config::LogLevel::Notice,
                    QStringLiteral("Empresas por usuario: base anterior actualizada; cada uno de los %1 usuarios conserva"
                                   " las %2 empresas que podía usar (qbp-server --retirar-empresa para quitarlas)")
                        .arg(users)
                        .arg(companies));
}

bool isGranted(QSqlDatabase db, const QString &user, qint32 company)
{
    // COD_EMPR is a SMALLINT, so a number such as 40000 is refused without a query.
    if (company < -32768 || company > 32767)
        return false;
    QSqlQuery q = prepare(db, QStringLiteral("SELECT 1 FROM GN_USEMP WHERE COD_USUA = ? AND COD_EMPR = ?"));
    q.addBindValue(userKey(user));
    q.addBindValue(company);
    execute(q);
    return q.next();
}

QList<qint16> grantedCompanies(QSqlDatabase db, const QString &user)
{
    QSqlQuery q = prepare(db, QStringLiteral("SELECT COD_EMPR FROM GN_USEMP WHERE COD_USUA = ? ORDER BY COD_EMPR"));
    q.addBindValue(userKey(user));
    execute(q);
    QList<qint16> out;
    while (q.next())
        out.push_back(qint16(q.value(0).toInt()));
    return out;
}

bool grantCompany(Database &db, const QString &user, qint32 company)
{
    QSqlDatabase c = db.connection();
    if (!exists(c, QStringLiteral("SELECT 1 FROM GN_USUAR WHERE COD_USUA = ?"), userKey(user)))
        throw rtl::Exception(QStringLiteral("No existe el usuario \"%1\"").arg(userKey(user)));
    // The range test comes first and short-circuits the query; 40000 raises the same message as a
    // company that is not in GN_EMPRE.
    if (company < -32768 || company > 32767 || !exists(c, QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = ?"), company))
        throw rtl::Exception(QStringLiteral("No existe la empresa %1").arg(company));
    Transaction tx(c);
    QSqlQuery q = prepare(c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?, ?) ON CONFLICT DO NOTHING"));
    q.addBindValue(userKey(user));
    q.addBindValue(company);
    execute(q);
    // A pair already present hits the primary key, the insert does nothing and the count is 0, so
    // the result is false, not an error.
    const bool added = q.numRowsAffected() > 0;
    tx.commit();
    return added;
}

bool revokeCompany(Database &db, const QString &user, qint32 company)
{
    QSqlDatabase c = db.connection();
    Transaction tx(c);
    QSqlQuery q = prepare(c, QStringLiteral("DELETE FROM GN_USEMP WHERE COD_USUA = ? AND COD_EMPR = ?"));
    q.addBindValue(userKey(user));
    q.addBindValue(company);
    execute(q);
    // Unlike grantCompany, nothing checks that the user or company exists: an unknown one deletes
    // no row and gives false.
    const bool removed = q.numRowsAffected() > 0;
    tx.commit();
    return removed;
}

} // namespace qbp::server::db
