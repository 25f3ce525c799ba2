#pragma once

#include "server/db/sqlsupport.h"
#include "server/run/doubtfulcollection.h"

#include <optional>
#include <utility>

namespace qbp::server::run {

// Closes, as interrupted, the runs left in 'P' whose lock nobody holds (their
// server is gone); `only` limits it to one company and session whose lock
// the caller holds.
void recoverRuns(db::Database &db, std::optional<std::pair<qint16, qint32>> only);

// After a database failure cut run `runNo` of a company and session short
// (its locks released): closes it as interrupted from what is durable when
// the database takes the close, else leaves it 'P' for the lost-run watch.
// Returns its counts as far as they can be read, interrupted.
RunOutcome closeCutRun(db::Database &db, qint16 company, qint32 session, qint32 runNo);

} // namespace qbp::server::run
