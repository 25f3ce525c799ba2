#pragma once

// The settings file of a server started as a child on a test's database.

#include "server/serverfixture.h"
#include "support/serverprocess.h"

namespace qbptest {

// `env`'s database and demo, slowed down by `pauseMs`, with `extra` keys
// ("Section/Key") on top; owner-only (it holds a password).
inline void writeChildSettings(const ServerEnv &env, const QString &path, int pauseMs, const QMap<QString, QVariant> &extra = {})
{
    const auto &db = env.settings.database;
    const bool pg = db.kind == qbp::server::config::DatabaseSettings::Kind::PostgreSQL;
    QMap<QString, QVariant> values{
        {QStringLiteral("Servidor/Direccion"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Servidor/Puerto"), 0},
        {QStringLiteral("Servidor/PausaPorPrestamoMs"), pauseMs},
        {QStringLiteral("Servidor/IteracionesClave"), 1000},
        {QStringLiteral("BaseDatos/Tipo"), pg ? QStringLiteral("PG") : QStringLiteral("SQLITE")},
        {QStringLiteral("BaseDatos/Archivo"), db.file},
        {QStringLiteral("BaseDatos/Servidor"), db.host},
        {QStringLiteral("BaseDatos/Puerto"), db.port},
        {QStringLiteral("BaseDatos/Base"), db.name},
        {QStringLiteral("BaseDatos/Usuario"), db.user},
        {QStringLiteral("Demo/Usuario"), DemoUser},
        {QStringLiteral("Demo/Clave"), DemoPassword},
        {QStringLiteral("Demo/Prestamos"), env.settings.demo.loans},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values[it.key()] = it.value();
    ServerProcess::writeSettings(path, values);
}

} // namespace qbptest
