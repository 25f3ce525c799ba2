#pragma once

#include "server/config/serverconfig.h"

#include <QString>

namespace qbp::server::admin {

// A consistent copy of the server's database while it serves: SQLite's
// online backup into a new file (owner-only, checked afterwards), pg_dump's
// custom format for PostgreSQL. An existing destination is never
// overwritten. Returns what was done; raises rtl::Exception with the reason.
QString backupDatabase(const config::DatabaseSettings &database, const QString &destination);

// Puts a backup made by backupDatabase back in place of the database's
// contents (the service stopped): SQLite through the same backup API,
// PostgreSQL with pg_restore --clean in one transaction, then ANALYZE.
QString restoreDatabase(const config::DatabaseSettings &database, const QString &source);

// `qbp-server --respaldar DESTINO` and `--restaurar ORIGEN`: 0 on success.
int mandatoRespaldar(const QString &settingsPath, const QString &destination);
int mandatoRestaurar(const QString &settingsPath, const QString &source);

} // namespace qbp::server::admin
