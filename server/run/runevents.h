#pragma once

#include <QString>

namespace qbp::server {

// The server's log: one line per event on standard error, after the local
// time. Under systemd (JOURNAL_STREAM set) each line carries its syslog
// priority instead, so the journal files it with the right level. Never
// pass a password here.
enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void logLine(LogLevel level, const QString &text);

// The text as one safe line: control characters (a client's text may hold
// line breaks) become spaces, so one event never reads as two.
QString oneLine(const QString &text);

} // namespace qbp::server

#include "platform/core/variant.h"

namespace qbp::server {

struct Instance;

// The journal's lines of a run of "Procesar": its start (company, session,
// user and program of the instance) and its end (the counts it returned, or
// the failure that stopped it).
void logRunStart(const Instance &instance, const QVector<rtl::Variant> &args);
void logRunEnd(const Instance &instance, const QVector<rtl::Variant> &args, const rtl::Variant &result);
void logRunFailure(const Instance &instance, const QString &reason);
// A call or fetch the server refused, with the reason it gave the client.
void logRefusal(const QString &what, const QString &reason);

} // namespace qbp::server
