#pragma once

#include <QString>

namespace qbp::server::config {

// The server's log: one line per event on standard error, after the local
// time. Under systemd (JOURNAL_STREAM set) each line carries its syslog
// priority instead, so the journal files it with the right level. Never
// give it a password or a bound value.
enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void logLine(LogLevel level, const QString &text);

// A database failure: writes its full text under a new reference number
// and returns the short text for the client, which names that number.
QString logDatabaseFailure(const QString &detail);

// A call or fetch the server refused, with the reason it gave the client;
// at most a few such lines a second.
void logRefusal(const QString &what, const QString &reason);

// The text as one plain line: every control character (line breaks, C0 and
// C1 controls, line and paragraph separators) and every bidirectional
// embedding, override or isolate control becomes '?', so a client's text
// can neither split an event in two nor reorder what a reader sees.
QString plainText(const QString &text);

// Client text as it may appear in a message: plainText() of at most
// `limit` characters, cut text marked with "…".
QString clip(const QString &text, int limit = 200);

// gRPC's own lines go to this log from now on: a failed TLS handshake as a
// refusal of the connection, in Spanish; any other line as it is, marked
// "gRPC:".
void routeGrpcLogToServerLog();

} // namespace qbp::server::config
