#pragma once

#include "server/core/serverconfig.h"

#include <QString>
#include <QVector>
#include <functional>

namespace qbp::server {

struct TablaCopiada
{
    QString nombre;
    qint64 filas = 0;
};

// Copies every table of the SQLite database `origen` into the PostgreSQL
// database `destino`: the server's tables are created there when missing
// and must be empty; all rows go in one transaction, which commits only
// when every table has as many rows there as here. `avance` hears one line
// per table and per 10,000 rows. Raises rtl::Exception with the reason;
// on failure PostgreSQL keeps nothing.
QVector<TablaCopiada> copiarSqliteAPostgres(const DatabaseSettings &origen, const DatabaseSettings &destino,
                                            const std::function<void(const QString &)> &avance = {});

// Points the settings file at PostgreSQL: [BaseDatos] Tipo=PG with the
// target's Servidor, Puerto, Base and Usuario (and Clave when given); every
// other line stays as it was, Archivo too (so the SQLite file can be taken
// back). The previous file is kept as copiaConfiguracionSqlite() names it;
// owner and permissions are kept. Raises rtl::Exception.
// `carpetaEstado` is where the copy goes when the settings' folder cannot
// be written (the SQLite file's folder; empty: the installation folder).
void cambiarConfiguracionAPostgres(const QString &settingsPath, const DatabaseSettings &destino,
                                   const QString &carpetaEstado = {});

// "<file>.sqlite" beside the settings, or in `carpetaEstado` (the
// service's state folder) when the settings' folder is not writable.
QString copiaConfiguracionSqlite(const QString &settingsPath, const QString &carpetaEstado = {});

} // namespace qbp::server
