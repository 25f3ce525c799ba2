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

// `qbp-server --asignar-empresa USUARIO --empresa N` and
// `--retirar-empresa`: grants or revokes a company; 0 when done.
int runGrantCompany(const QString &settingsPath, const QString &user, const QString &company, bool grant);

} // namespace qbp::server::admin
