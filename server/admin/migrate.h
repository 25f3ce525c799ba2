#pragma once

#include "server/config/serverconfig.h"

#include <QString>
#include <QVector>
#include <functional>

namespace qbp::server::admin {

struct CopiedTable
{
    QString name;
    qint64 rows = 0;
};

// Copies every table of the SQLite database `origen` into the PostgreSQL
// database `destino`: the server's tables are created there when missing
// and must be empty (or hold exactly the rows of every table, the copy of
// an earlier run whose switch failed, which is kept and returned); all rows
// go in one transaction, which commits only when every table has as many
// rows there as here. `avance` hears one line
// per table and per 10,000 rows. Raises rtl::Exception with the reason;
// on failure PostgreSQL keeps nothing.
QVector<CopiedTable> copySqliteToPostgres(const config::DatabaseSettings &source, const config::DatabaseSettings &target,
                                          const std::function<void(const QString &)> &progress = {});

// Points the settings file at PostgreSQL: [BaseDatos] Tipo=PG with the
// target's Servidor, Puerto, Base and Usuario (and Clave when given); every
// other line stays as it was, Archivo too (so the SQLite file can be taken
// back). The previous file is kept as previousSettingsCopy() names it;
// owner and permissions are kept. Raises rtl::Exception.
void pointSettingsAtPostgres(const QString &settingsPath, const config::DatabaseSettings &target,
                             const QString &stateFolder = {});

// Raises what pointSettingsAtPostgres would refuse (a file it cannot read
// or write, a password for a file others can read, no folder for the
// previous copy), so that a migration refuses before it copies anything.
void checkSettingsSwitch(const QString &settingsPath, const config::DatabaseSettings &target, const QString &stateFolder = {});

// "<file>.sqlite" beside the settings, or in `stateFolder` (the service's
// state folder: the SQLite file's; empty: the installation folder) when the
// settings' folder is not writable.
QString previousSettingsCopy(const QString &settingsPath, const QString &stateFolder = {});

} // namespace qbp::server::admin
