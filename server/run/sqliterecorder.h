#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/loans.h"

#include <QSqlQuery>
#include <functional>

namespace qbp::server::run {

// Records loans on one SQLite connection, each in its own transaction: the
// update that marks the loan checks its state (a loan that another run took
// first is left alone), and the record takes its balance from the row it
// marks, between BEGIN IMMEDIATE and COMMIT. The statements are prepared
// once and bound by position for every loan.
class LoanWriter
{
public:
    LoanWriter(db::Database &db, const RunIds &run);

    // Marks the loan and records it; false when it was no longer 'A' or 'R'.
    bool record(const Loan &loan, const QString &now);

private:
    bool markAndRecord(const Loan &loan, const QString &now);

    QSqlDatabase m_db;
    const RunIds &m_run;
    QSqlQuery m_begin, m_commit, m_rollback, m_mark, m_record;
};

// SQLite takes one writer at a time: the loans one by one on the caller's
// connection; `between` runs after each.
void recordOneByOne(LoanWriter &writer, Work &work, int pauseMs, const std::function<void()> &between);

} // namespace qbp::server::run
