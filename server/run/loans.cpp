/*
 * Fixes the set of loans a run will treat and words the error lines for those it can't. The
 * constructor copies the matching loans into a temporary table with consecutive positions, and
 * read() then pages through that table by position, so loans marked during the run neither drop
 * out of the set nor shift the pages. The table belongs to one connection, so building, reading
 * and dropping it must all go through that connection. checkLoan() works only on the values
 * copied, not on the loan's current row.
 */
#include "server/run/loans.h"

#include "server/db/sqlsupport.h"
#include "server/db/statements.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/runhistory.h"

#include <QSqlQuery>
#include <QThread>

namespace qbp::server::run {

using namespace qbp::server::config;
using namespace qbp::server::db;
using namespace qbp::server::session;

namespace {

QString money(double v)
{
    return moneyText(v);
}

QString errorLine(int code, const QString &message)
{
    // The message goes in last, so a percent sign followed by a digit in it is not taken for a
    // placeholder. The cut to 1024 characters counts the markup too.
    return QStringLiteral("<b>%1</b>  %2").arg(code).arg(message).left(1024);
}

QString loanText(const Loan &loan)
{
    // The employee code is a double: format 'f' with no decimals keeps a long code out of exponent
    // notation. Code and name are replaced in one call, so a name holding "%3" stays as it is.
    return QStringLiteral("Préstamo %1 de %2 (%3)").arg(loan.id).arg(QString::number(loan.employee, 'f', 0), loan.employeeName);
}

} // namespace

QString checkLoan(const Loan &loan)
{
    if (loan.conceptCode.isNull() || loan.conceptCode.toInt32() == 0)
        return errorLine(
            ErrNoConcept,
            QStringLiteral("%1: el tipo de préstamo %2 no tiene concepto de difícil cobro").arg(loanText(loan)).arg(loan.type));
    // The balance must be above zero: with a value of 1000, 999 paid passes and leaves 1, while
    // 1000 paid is refused.
    if (loan.value <= 0 || loan.paid < 0 || loan.paid >= loan.value)
        return errorLine(ErrFigures, QStringLiteral("%1: cifras inconsistentes, valor %2 y capital pagado %3")
                                         .arg(loanText(loan), money(loan.value), money(loan.paid)));
    return {};
}

QString databaseLine(const Loan &loan, const QString &message)
{
    return errorLine(ErrDatabase, QStringLiteral("%1: %2").arg(loanText(loan), message));
}

namespace {

// What a run reads of each loan, in the order Selection::read() takes it.
const QString LoanColumns = QStringLiteral("PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, EM.APE_EMPL, EM.NOM_EMPL, PR.COD_PRES,"
                                           " PR.VAL_PRES, PR.CAP_PAGA, MA.CON_DICO");

} // namespace

Selection::Selection(QSqlDatabase db, const QVector<SearchCondition> &conditions, qint16 company, rtl::TDateTime limit) : m_db(db)
{
    const bool pg = db.driverName() == QLatin1String("QPSQL");
    // PostgreSQL numbers the rows (its tables have no row order); SQLite
    // gives them row ids in the order they are inserted.
    m_table = pg ? QStringLiteral("pg_temp.RUN_SELECTION") : QStringLiteral("temp.RUN_SELECTION");
    const QString position = pg ? QStringLiteral("POS") : QStringLiteral("rowid");
    // A table left on this connection by an earlier selection would make the CREATE fail.
    execute(db, QStringLiteral("DROP TABLE IF EXISTS ") + m_table);
    // The columns take the types of those they come from.
    execute(db, QStringLiteral("CREATE TEMP TABLE RUN_SELECTION AS SELECT %1%2 FROM BP_EMPRE PR, BI_EMPLE EM, BP_MAPRE MA"
                               " WHERE 1 = 0")
                    .arg(pg ? QStringLiteral("CAST(0 AS BIGINT) AS POS, ") : QString(), LoanColumns));
    const QStringList &stored = sql::selectionLines();
    QString text = QStringLiteral("INSERT INTO %1 SELECT %2%3\r\n")
                       .arg(m_table, pg ? QStringLiteral("ROW_NUMBER() OVER (ORDER BY PR.COD_EMPR, PR.RMT_PRES), ") : QString(),
                            LoanColumns);
    // The first eight stored lines give way to the INSERT and column list above; the rest must
    // still supply the aliases PR, EM and MA, and end where further conditions can be appended.
    text += stored.mid(8).join(QStringLiteral("\r\n"));
    for (const SearchCondition &c : conditions)
        text += QStringLiteral("\r\n") + c.sql;
    text += QStringLiteral("\r\n") + companyCondition();
    // On SQLite this order is what makes the row ids follow the loan keys; on PostgreSQL
    // ROW_NUMBER already fixes the positions.
    text += QStringLiteral("\r\nORDER BY PR.COD_EMPR, PR.RMT_PRES");
    QSqlQuery q = prepare(db, text);
    q.bindValue(QStringLiteral(":P_FEC_CAPI"), sqlDateText(limit));
    q.bindValue(companyPlaceholder(), company);
    for (const SearchCondition &c : conditions)
        q.bindValue(c.placeholder, rtl::sql::toSqlValue(c.value, c.type, pg ? Dialect::PostgreSQL : Dialect::SQLite));
    execute(q);
    q.finish();
    if (pg)
        execute(db, QStringLiteral("ALTER TABLE pg_temp.RUN_SELECTION ADD PRIMARY KEY (POS)"));
    QSqlQuery count = prepare(db, QStringLiteral("SELECT COUNT(*) FROM ") + m_table);
    execute(count);
    m_size = count.next() ? size_t(count.value(0).toLongLong()) : 0;
    // Positions start at 1 and offsets at 0, hence the strict comparison: from 0 with count 2
    // reads positions 1 and 2, from 2 reads 3 and 4.
    m_read = prepare(db, QStringLiteral("SELECT COD_EMPR, RMT_PRES, COD_EMPL, APE_EMPL, NOM_EMPL, COD_PRES, VAL_PRES, CAP_PAGA,"
                                        " CON_DICO FROM %1 WHERE %2 > ? ORDER BY %2 LIMIT ?")
                             .arg(m_table, position));
}

Selection::~Selection()
{
    // The prepared read is released first, because SQLite refuses to drop a table that a statement
    // is still reading.
    m_read = QSqlQuery();
    if (m_db.isOpen())
        QSqlQuery(m_db).exec(QStringLiteral("DROP TABLE IF EXISTS ") + m_table);
}

// Returns fewer loans than asked for at the end of the table, and none past it.
std::vector<Loan> Selection::read(size_t from, size_t count)
{
    m_read.bindValue(0, qint64(from));
    m_read.bindValue(1, qint64(count));
    execute(m_read);
    std::vector<Loan> loans;
    loans.reserve(count);
    while (m_read.next()) {
        Loan l;
        l.company = static_cast<qint16>(m_read.value(0).toInt());
        l.id = m_read.value(1).toInt();
        l.employee = m_read.value(2).toDouble();
        // The outer trim removes the joining space when either name is blank.
        l.employeeName =
            (m_read.value(3).toString().trimmed() + QLatin1Char(' ') + m_read.value(4).toString().trimmed()).trimmed();
        l.type = static_cast<qint16>(m_read.value(5).toInt());
        l.value = m_read.value(6).toDouble();
        l.paid = m_read.value(7).toDouble();
        l.conceptCode = rtl::sql::fromSqlValue(m_read.value(8), rtl::FieldType::SmallInt);
        loans.push_back(std::move(l));
    }
    m_read.finish();
    return loans;
}

void pauseFor(int pauseMs)
{
    if (pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
}

} // namespace qbp::server::run
