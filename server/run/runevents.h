#pragma once

#include "platform/core/variant.h"

namespace qbp::server::session {
struct Instance;
}

namespace qbp::server::run {

// The server log's lines of a run of "Procesar": its start (company,
// session, user and program of the instance) and its end (the counts it
// returned, or the failure that stopped it).
void logRunStart(const session::Instance &instance, const QVector<rtl::Variant> &args);
void logRunEnd(const session::Instance &instance, const QVector<rtl::Variant> &args, const rtl::Variant &result);
void logRunFailure(const session::Instance &instance, const QString &reason);

} // namespace qbp::server::run
