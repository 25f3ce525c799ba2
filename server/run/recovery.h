#pragma once

#include "server/db/sqlsupport.h"

#include <optional>
#include <utility>

namespace qbp::server::run {

// Closes, as interrupted, the runs left in 'P' whose lock nobody holds (their
// server is gone); `only` limits it to one company and session whose lock
// the caller holds.
void recoverRuns(db::Database &db, std::optional<std::pair<qint16, qint32>> only);

} // namespace qbp::server::run
