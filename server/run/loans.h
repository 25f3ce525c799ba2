#pragma once

#include "platform/core/datetime.h"
#include "platform/core/variant.h"
#include "server/run/runwork.h"
#include "server/run/selection.h"

#include <QSqlDatabase>
#include <QSqlQuery>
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
// capitalised on or before `limit`, in key order, as they stood when this
// was made: kept by the database in a temporary table of the connection
// `db` (dropped with this object), read a batch at a time, so that a run
// holds a few batches of its loans instead of all of them.
class Selection
{
public:
    Selection(QSqlDatabase db, const QVector<SearchCondition> &conditions, qint16 company, rtl::TDateTime limit);
    ~Selection();
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

    size_t size() const { return m_size; }
    // Up to `count` loans from position `from` (0 is the first), on the
    // connection's own thread.
    std::vector<Loan> read(size_t from, size_t count);

private:
    QSqlDatabase m_db;
    QString m_table;
    QSqlQuery m_read;
    size_t m_size = 0;
};

// Sleeps `pauseMs` (a run slowed down for watching); nothing when 0.
void pauseFor(int pauseMs);

} // namespace qbp::server::run
