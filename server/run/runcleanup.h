#pragma once

#include "server/db/sqlsupport.h"

#include <QSqlDatabase>
#include <functional>

namespace qbp::server::run {

// The clean-up of a company and session's previous run before the next:
// `remove` deletes its rows in one transaction, with the run lock held so
// that it never runs under a live run (ERemoteError, as for a second run),
// and only once every run of that company and session is closed: a run
// left 'P' is closed first from what is durable of it.
void cleanUpClosedRuns(db::Database &db, qint16 company, qint32 session, const std::function<void(QSqlDatabase)> &remove);

} // namespace qbp::server::run
