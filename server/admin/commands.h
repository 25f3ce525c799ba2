#pragma once

#include <QString>

namespace qbp::server::admin {

// `qbp-server --verificar`: prints the findings; 0 when there is no error.
int runCheck(const QString &settingsPath);

// `qbp-server --migrar-a-pg`: the PostgreSQL target is the settings'
// [BaseDatos] Servidor, Puerto, Base, Usuario and Clave, each replaced by
// the option given (empty: keep), the password also by QBP_PG_CLAVE.
struct MigrationTarget
{
    QString host, port, database, user;
};
int runMigrateToPg(const QString &settingsPath, const MigrationTarget &target);

} // namespace qbp::server::admin
