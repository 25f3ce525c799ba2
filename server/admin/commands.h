#pragma once

#include <QString>

namespace qbp::server {

// `qbp-server --verificar`: prints the findings; 0 when there is no error.
int mandatoVerificar(const QString &settingsPath);

// `qbp-server --migrar-a-pg`: the PostgreSQL target is the settings'
// [BaseDatos] Servidor, Puerto, Base, Usuario and Clave, each replaced by
// the option given (empty: keep), the password also by QBP_PG_CLAVE.
struct DestinoMigracion
{
    QString servidor, puerto, base, usuario;
};
int mandatoMigrarAPg(const QString &settingsPath, const DestinoMigracion &destino);

} // namespace qbp::server
