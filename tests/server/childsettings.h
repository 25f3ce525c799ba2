#pragma once

// The settings file of a server started as a child on a test's database,
// and the demo user's login to it.

#include "server/serverfixture.h"
#include "support/serverprocess.h"

namespace qbptest {

// `env`'s database and demo for a child on any free port, with `extra`
// keys ("Section/Key") on top.
inline QMap<QString, QVariant> childSettings(const ServerEnv &env, const QMap<QString, QVariant> &extra = {})
{
    const auto &db = env.settings.database;
    const bool pg = db.kind == qbp::server::config::DatabaseSettings::Kind::PostgreSQL;
    QMap<QString, QVariant> values{
        {QStringLiteral("Servidor/Direccion"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("Servidor/Puerto"), 0},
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
    return values;
}

// The same slowed down by `pauseMs`, written to `path`; owner-only (it
// holds a password).
inline void writeChildSettings(const ServerEnv &env, const QString &path, int pauseMs, const QMap<QString, QVariant> &extra = {})
{
    QMap<QString, QVariant> values = childSettings(env, {{QStringLiteral("Servidor/PausaPorPrestamoMs"), pauseMs}});
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values[it.key()] = it.value();
    ServerProcess::writeSettings(path, values);
}

// Points `c` at the classic server registered on this computer and logs
// the demo user in; the login's answer, its error text in `error`.
inline rtl::Variant loginToChild(SDCOMConnection &c, QString &error)
{
    c.setComputerName(QStringLiteral("127.0.0.1"));
    c.setServerGUID(ClassicGuid);
    c.setServerName(ClassicName);
    rtl::Variant out = rtl::VarArrayEmpty();
    c.appServer().call(QStringLiteral("ProgramLogin"),
                       rtl::VarArrayOf({rtl::Variant(QStringLiteral("Q")), rtl::Variant(DemoUser), rtl::Variant(DemoPassword),
                                        rtl::Variant(QStringLiteral("U")), rtl::Variant::fromInt32(1),
                                        rtl::Variant(QStringLiteral("QBPPDICO")), rtl::Variant(QStringLiteral("127.0.0.1")),
                                        rtl::Variant(QStringLiteral("DCOM")), rtl::Variant(QStringLiteral("N"))}),
                       out, error);
    return out;
}

} // namespace qbptest
