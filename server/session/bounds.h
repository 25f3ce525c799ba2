#pragma once

#include "server/session/context.h"

#include <QSqlDatabase>
#include <QString>

namespace qbp::server::session {

// What a session may reach: the company it logged in for, and the runs of
// its own user. Each returns the Spanish refusal, empty when allowed.

QString foreignCompany(const Instance &instance, qint64 company);
// `session` is the caller's session or another session of the same user.
QString foreignSession(QSqlDatabase db, const Instance &instance, qint64 session);

} // namespace qbp::server::session
