#pragma once

#include "server/db/sqlsupport.h"

#include <QList>
#include <QString>

namespace qbp::server::db {

// GN_USEMP: the companies each user may work on, one row per user and
// company. A login names one of them; a session reaches no other.

// Creates the table (in a new schema).
void createGrantTable(QSqlDatabase db);
// A database made before grants existed: creates the table and grants every
// user every company, so that each keeps what it reached, and logs it.
// Does nothing when the table is there.
void upgradeGrants(Database &db);

bool isGranted(QSqlDatabase db, const QString &user, qint32 company);
// The user's companies, in order.
QList<qint16> grantedCompanies(QSqlDatabase db, const QString &user);

// Grants `company` to `user`; raises rtl::Exception (Spanish) when either
// does not exist. Returns false when it was already granted.
bool grantCompany(Database &db, const QString &user, qint32 company);
// Returns false when it was not granted.
bool revokeCompany(Database &db, const QString &user, qint32 company);

} // namespace qbp::server::db
