#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/doubtfulcollection.h"
#include "server/run/loans.h"

#include <QSqlQuery>
#include <QStringList>

namespace qbp::server::run {

// The run's own rows: the registry GN_RGPRO and the process log GN_LOGPR
// (created at the start, updated as the run goes) and the run's GN_DLOGE
// row, to which the database appends error lines.
class RunLog
{
public:
    RunLog(db::Database &db, const RunIds &run);

    QSqlDatabase &db() { return m_db; }

    // Creates the run's rows; returns its number.
    qint32 begin(int total);

    // In one transaction: the registry and the process log take the counts
    // (a picture of the run as it goes; the durable counts of a run under
    // way are read by runningProgress()).
    void write(const Loan *last, const RunOutcome &o, const QString &description);

    // Ends the run, in one transaction: counts what is durable, folds its
    // journal lines into its GN_DLOGE row in selection order, and gives the
    // registry, the process log and GN_CORRI the final counts and state.
    RunOutcome close(bool interrupted, const Loan *last);

    // The registry's text of an interrupted run with counts `o`.
    static QString interruptedText(const RunOutcome &o);

    // What is durable of run `runNo`: its records and its journal.
    static RunOutcome durableCounts(QSqlDatabase db, qint16 company, qint32 runNo);

private:
    void appendErrors(const QString &now);
    qint32 nextRunNumber();
    void writeRows(const Loan *last, const RunOutcome &o, const QString &description, const QString &state, bool finished,
                   const QString &now);
    void bindRun(QSqlQuery &q);

    QSqlDatabase m_db;
    const RunIds &m_run;
    QSqlQuery m_progress, m_counts, m_hasErrors, m_appendErrors, m_insertErrors;
};

} // namespace qbp::server::run
