/*
 * Carries out two console commands and turns each outcome into an exit status, 0 for success and 1
 * for failure. The check prints its report on stdout. The migration loads the settings, derives
 * the PostgreSQL target from them, copies the rows and switches the settings last, so a copy that
 * raises leaves the settings file as it was. Progress goes to stdout, reasons for failure to
 * stderr.
 */
#include "server/admin/mandatos.h"

#include "server/admin/migrar.h"
#include "server/admin/verificar.h"
#include "server/core/serverconfig.h"

#include "platform/core/error.h"

#include <QFileInfo>
#include <cstdio>

namespace qbp::server {

namespace {

void salida(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void linea(const QString &text)
{
    salida(text + QLatin1Char('\n'));
}

} // namespace

int mandatoVerificar(const QString &settingsPath)
{
    QString texto;
    const int errores = informar(verificarConfiguracion(settingsPath), texto);
    salida(texto);
    // Folded to 0 or 1 because an exit status keeps only its low eight bits: 256 errors would
    // otherwise read as success.
    return errores == 0 ? 0 : 1;
}

int mandatoMigrarAPg(const QString &settingsPath, const DestinoMigracion &opciones)
{
    const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "qbp-server: No existe el archivo de configuración %s\n", qPrintable(path));
        return 1;
    }
    ServerSettings settings;
    try {
        settings = ServerSettings::load(path);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: %s\n", e.what());
        return 1;
    }
    // Starts as a copy of the configured database, so an option left empty keeps the value from
    // the settings.
    DatabaseSettings destino = settings.database;
    destino.kind = DatabaseSettings::Kind::PostgreSQL;
    if (!opciones.servidor.isEmpty())
        destino.host = opciones.servidor;
    if (!opciones.puerto.isEmpty()) {
        bool ok = false;
        destino.port = opciones.puerto.toInt(&ok);
        // Text such as "abc" fails the parse, and 70000 parses but is out of range; both end here,
        // before any connection is tried.
        if (!ok || destino.port <= 0 || destino.port > 65535) {
            std::fprintf(stderr, "qbp-server: El puerto de PostgreSQL \"%s\" no es válido\n", qPrintable(opciones.puerto));
            return 1;
        }
    }
    if (!opciones.base.isEmpty())
        destino.name = opciones.base;
    if (!opciones.usuario.isEmpty())
        destino.user = opciones.usuario;
    const QString clave = qEnvironmentVariable("QBP_PG_CLAVE");
    if (!clave.isEmpty())
        destino.password = clave;
    try {
        linea(QStringLiteral("Migrando %1 a PostgreSQL %2@%3:%4/%5")
                  .arg(settings.database.file, destino.user, destino.host)
                  .arg(destino.port)
                  .arg(destino.name));
        const QVector<TablaCopiada> tablas = copiarSqliteAPostgres(settings.database, destino, linea);
        qint64 total = 0;
        for (const TablaCopiada &t : tablas)
            total += t.filas;
        linea(QStringLiteral("Copiadas %1 tablas, %2 filas; las cuentas de filas coinciden en las dos bases.")
                  .arg(tablas.size())
                  .arg(total));
        // The same folder goes to both calls below, so the message names the path where the copy
        // was written.
        const QString estado = QFileInfo(settings.database.file).absolutePath();
        cambiarConfiguracionAPostgres(path, destino, estado);
        linea(QStringLiteral("La configuración %1 usa ahora PostgreSQL; la anterior quedó en %2. "
                             "Reinicie el servidor (systemctl restart qbp-server).")
                  .arg(path, copiaConfiguracionSqlite(path, estado)));
        return 0;
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "qbp-server: La migración a PostgreSQL falló: %s\n", e.what());
        return 1;
    }
}

} // namespace qbp::server
