#pragma once

#include <QString>

namespace qbp::server {

// The server's log: one line per event on standard error (the service
// manager's journal keeps it), with the local time in front. Never give it
// a password or a bound value.
void logLine(const QString &line);

// A database failure: writes its full text under a new reference number
// and returns the short text for the client, which names that number.
QString logDatabaseFailure(const QString &detail);

// Client text as it may appear in a message: at most `limit` characters,
// control characters shown as '?', cut text marked with "…".
QString clip(const QString &text, int limit = 200);

} // namespace qbp::server
