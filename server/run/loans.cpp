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
    return QStringLiteral("<b>%1</b>  %2").arg(code).arg(message).left(1024);
}

QString loanText(const Loan &loan)
{
    return QStringLiteral("Préstamo %1 de %2 (%3)")
        .arg(loan.id)
        .arg(QString::number(loan.employee, 'f', 0), loan.employeeName);
}

} // namespace

QString checkLoan(const Loan &loan)
{
    if (loan.conceptCode.isNull() || loan.conceptCode.toInt32() == 0)
        return errorLine(ErrNoConcept, QStringLiteral("%1: el tipo de préstamo %2 no tiene concepto de difícil cobro")
                                             .arg(loanText(loan))
                                             .arg(loan.type));
    if (loan.value <= 0 || loan.paid < 0 || loan.paid >= loan.value)
        return errorLine(ErrFigures, QStringLiteral("%1: cifras inconsistentes, valor %2 y capital pagado %3")
                                        .arg(loanText(loan), money(loan.value), money(loan.paid)));
    return {};
}

QString databaseLine(const Loan &loan, const QString &message)
{
    return errorLine(ErrDatabase, QStringLiteral("%1: %2").arg(loanText(loan), message));
}

std::vector<Loan> selectLoans(QSqlDatabase db, const QVector<SearchCondition> &conditions, qint16 company,
                              rtl::TDateTime limit)
{
    const QStringList &stored = sql::selectionLines();
    QString text = QStringLiteral("SELECT PR.COD_EMPR, PR.RMT_PRES, PR.COD_EMPL, EM.APE_EMPL, EM.NOM_EMPL, PR.COD_PRES,"
                                  " PR.VAL_PRES, PR.CAP_PAGA, MA.CON_DICO\r\n");
    text += stored.mid(8).join(QStringLiteral("\r\n"));
    for (const SearchCondition &c : conditions)
        text += QStringLiteral("\r\n") + c.sql;
    text += QStringLiteral("\r\n") + companyCondition();
    text += QStringLiteral("\r\nORDER BY PR.COD_EMPR, PR.RMT_PRES");
    QSqlQuery q = prepare(db, text);
    q.bindValue(QStringLiteral(":P_FEC_CAPI"), sqlDateText(limit));
    q.bindValue(companyPlaceholder(), company);
    for (const SearchCondition &c : conditions)
        q.bindValue(c.placeholder, rtl::sql::toSqlValue(c.value, c.type, db.driverName() == QLatin1String("QPSQL") ? Dialect::PostgreSQL : Dialect::SQLite));
    execute(q);
    std::vector<Loan> loans;
    while (q.next()) {
        Loan l;
        l.company = static_cast<qint16>(q.value(0).toInt());
        l.id = q.value(1).toInt();
        l.employee = q.value(2).toDouble();
        l.employeeName = (q.value(3).toString().trimmed() + QLatin1Char(' ') + q.value(4).toString().trimmed()).trimmed();
        l.type = static_cast<qint16>(q.value(5).toInt());
        l.value = q.value(6).toDouble();
        l.paid = q.value(7).toDouble();
        l.conceptCode = rtl::sql::fromSqlValue(q.value(8), rtl::FieldType::SmallInt);
        loans.push_back(std::move(l));
    }
    q.finish();
    return loans;
}

void pauseFor(int pauseMs)
{
    if (pauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(pauseMs));
}

} // namespace qbp::server::run
