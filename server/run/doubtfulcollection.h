#pragma once

#include "server/session/context.h"

#include <optional>

namespace qbp::server::run {

// Error codes of the lines that a run writes to its GN_DLOGE row.
enum RunErrorCode : int {
    ErrNoConcept = 1001, // the loan type has no doubtful-collection concept
    ErrFigures = 1002,   // figures that do not make a balance
    ErrDatabase = 1003,  // the loan's transaction failed
};

// What a run reports.
struct RunOutcome
{
    int total = 0;            // loans selected
    int treated = 0;          // loans looked at
    int processed = 0;        // loans recorded as doubtful collection
    int errors = 0;           // loans left with an error line
    bool interrupted = false; // stopped before its end
    QString description;      // the registry's closing text
};

// The doubtful-collection run of "Procesar": `request` is the five-element
// run request. Raises ERemoteError for a request it refuses (nothing runs).
// `begun` takes the run's number once its rows exist, so that a caller
// that catches a database failure knows which run it cut.
RunOutcome runDoubtfulCollection(session::CallContext &ctx, const rtl::Variant &request, qint32 *begun = nullptr);

// Closes as interrupted every run left in state 'P' whose server is gone
// (its lock is free), with a registry text that says how far it got.
void recoverInterruptedRuns(db::Database &db);

// The durable counts of the run under way for a company and session, if
// one is in state 'P' and its server still has it; one whose server lost
// it is closed as interrupted instead (and nothing is returned).
std::optional<RunOutcome> runningProgress(db::Database &db, qint16 company, qint32 session);

// Deletes the journal lines that the process library wrote for the
// GN_DLOGE rows of a company, log number, user and program (codes compared
// trimmed and upper-cased), as the cleanup of those rows does with the
// rows; a run's own lines (kept with its number) stay.
void deleteLibraryJournalLines(QSqlDatabase db, qint16 company, qint32 log, const QString &user, const QString &program);

} // namespace qbp::server::run
