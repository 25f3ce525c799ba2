#pragma once

#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "server/run/runwork.h"
#include "server/run/selection.h"

#include <QSqlDatabase>
#include <QString>
#include <vector>

namespace qbp::server::run {

// A loan that a run selected: what it needs to check and record it.
struct Loan
{
    qint16 company;
    qint32 id;
    double employee;
    QString employeeName;
    qint16 type;
    double value;
    double paid;
    rtl::Variant conceptCode;
};

// Who runs: the columns every row of the run carries.
struct RunIds
{
    qint16 company;
    qint32 session;
    QString user;
    QString program;
    QString procDate; // as bound
    qint32 runNo = 0; // GN_CORRI.RMT_CORR
    int total = 0;    // loans selected
};

using Work = RunWork<Loan>;

// The line of a loan that the run leaves unchanged for what it holds; empty
// when the loan can be recorded.
QString checkLoan(const Loan &loan);
// The line of a loan whose transaction failed with `message`.
QString databaseLine(const Loan &loan, const QString &message);

// The loans of `company` that the stored selection and `conditions` pick,
// capitalised on or before `limit`, in key order.
std::vector<Loan> selectLoans(QSqlDatabase db, const QVector<SearchCondition> &conditions, qint16 company,
                              rtl::TDateTime limit);

// Sleeps `pauseMs` (a run slowed down for watching); nothing when 0.
void pauseFor(int pauseMs);

} // namespace qbp::server::run
