/*
 * Turns an INI settings file into a ServerSettings value. load() starts from the defaults in the
 * struct members, and four readers, one for each INI group, overwrite what the file sets. They
 * share one QSettings object whose current group is state: each reader must close the group it
 * opens, or the next would look up its keys inside the wrong one. Before the readers run, the file
 * is refused if it stores a password while other users have access to it.
 */
#include "server/config/serverconfig.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/core/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

namespace qbp::server::config {

namespace {

// The match ignores case and surrounding blanks, so " Sí " counts as true. Whatever else the key
// holds is false, and so is a missing key, whose invalid QVariant converts to an empty string.
bool yes(const QVariant &value)
{
    const QString v = value.toString().trimmed().toLower();
    return v == QLatin1String("si") || v == QStringLiteral("sí") || v == QLatin1String("s") || v == QLatin1String("1")
           || v == QLatin1String("true") || v == QLatin1String("yes");
}

// A key that holds a password: Clave, Password and the names that start
// with them ("ClaveLlave"), but not one naming an environment variable
// ("ClaveEnv").
bool isPasswordKey(const QString &key)
{
    // allKeys() yields names with their group, such as "BaseDatos/Clave"; the part after the last
    // slash decides. "IteracionesClave" does not match, because the word has to come first, while
    // "ClavePrivada" does, although it holds a path.
    const QString name = key.section(u'/', -1);
    const bool password = name.startsWith(QLatin1String("Clave"), Qt::CaseInsensitive)
                          || name.startsWith(QLatin1String("Password"), Qt::CaseInsensitive)
                          || name.startsWith(QLatin1String("Contrase"), Qt::CaseInsensitive);
    return password && !name.endsWith(QLatin1String("Env"), Qt::CaseInsensitive);
}

// A settings file that holds any password must be open to its owner only.
void checkPrivate(const QString &file, const QSettings &ini)
{
    const QStringList keys = ini.allKeys();
    // A password key left empty does not count, so a template with "Clave=" may stay readable by
    // others.
    const bool holdsPassword = std::any_of(
        keys.begin(), keys.end(), [&](const QString &k) { return isPasswordKey(k) && !ini.value(k).toString().isEmpty(); });
    if (!holdsPassword)
        return;
    if (rtl::isOwnerOnly(file))
        return;
    throw rtl::Exception(QStringLiteral("El archivo de configuración %1 guarda claves y otros usuarios tienen permisos "
                                        "sobre él; permita el acceso solo a su dueño (chmod 600).")
                             .arg(file));
}

} // namespace

QString ServerSettings::defaultPath()
{
    return rtl::installationPath(QStringLiteral("servidor.ini"));
}

namespace {

void readServer(QSettings &ini, ServerSettings &s)
{
    ini.beginGroup(QStringLiteral("Servidor"));
    s.address = ini.value(QStringLiteral("Direccion"), s.address).toString();
    s.port = ini.value(QStringLiteral("Puerto"), s.port).toInt();
    s.pauseMsPerLoan = ini.value(QStringLiteral("PausaPorPrestamoMs"), s.pauseMsPerLoan).toInt();
    s.runConnections = qBound(1, ini.value(QStringLiteral("ConexionesPorProceso"), s.runConnections).toInt(), 32);
    s.lostRunCheckMs = qBound(100, ini.value(QStringLiteral("RevisionProcesosMs"), s.lostRunCheckMs).toInt(), 3'600'000);
    s.passwordIterations = qMax(1, ini.value(QStringLiteral("IteracionesClave"), s.passwordIterations).toInt());
    // A relative name is taken from the installation folder rather than the working directory. An
    // empty one stays empty, since planTransport() reads that as not configured; resolving it
    // would yield a path and switch TLS on.
    auto inInstallation = [](const QString &name) {
        return name.isEmpty() || QDir::isAbsolutePath(name) ? name : rtl::installationPath(name);
    };
    s.tls.certificate = inInstallation(ini.value(QStringLiteral("Certificado")).toString().trimmed());
    s.tls.privateKey = inInstallation(ini.value(QStringLiteral("ClavePrivada")).toString().trimmed());
    s.tls.plaintext = yes(ini.value(QStringLiteral("SinCifrar")));
    s.tls.makeCertificate = yes(ini.value(QStringLiteral("CertificadoAutomatico")));
    ini.endGroup();
}

void readSecurity(QSettings &ini, SecuritySettings &sec)
{
    ini.beginGroup(QStringLiteral("Seguridad"));
    // Unlike the bounds in readServer(), a value that does not parse keeps the current setting;
    // one that parses is pulled into range. With SesionInactivaMinutos, "abc" leaves 720, 0
    // becomes 1 and 20000 becomes 10080 (seven days).
    auto number = [&ini](const char *key, int current, int low, int high) {
        bool ok = false;
        const int v = ini.value(QLatin1String(key), current).toInt(&ok);
        return ok ? qBound(low, v, high) : current;
    };
    sec.preLoginIdleSeconds = number("InstanciaSinSesionSegundos", sec.preLoginIdleSeconds, 1, 3600);
    sec.preLoginPerPeer = number("InstanciasSinSesionPorDireccion", sec.preLoginPerPeer, 1, 10000);
    sec.sessionIdleMinutes = number("SesionInactivaMinutos", sec.sessionIdleMinutes, 1, 7 * 24 * 60);
    sec.freeFailuresPerUser = number("IntentosLibresPorUsuario", sec.freeFailuresPerUser, 1, 1000);
    sec.freeFailuresPerPeer = number("IntentosLibresPorDireccion", sec.freeFailuresPerPeer, 1, 100000);
    sec.maxWaitSeconds = number("EsperaMaximaSegundos", sec.maxWaitSeconds, 1, 86400);
    sec.triesPerUserHour = number("IntentosPorUsuarioHora", sec.triesPerUserHour, 1, 100000);
    sec.maxMessageBytes = number("MensajeMaximoBytes", sec.maxMessageBytes, 64 * 1024, 64 * 1024 * 1024);
    sec.maxConcurrentCalls = number("LlamadasSimultaneas", sec.maxConcurrentCalls, 8, 1024);
    sec.queuedCalls = number("LlamadasEnEspera", sec.queuedCalls, 0, 100000);
    sec.queueWaitSeconds = number("EsperaEnColaSegundos", sec.queueWaitSeconds, 1, 600);
    sec.callsPerUser = number("LlamadasPorUsuario", sec.callsPerUser, 1, 1024);
    sec.callsPerSession = number("LlamadasPorSesion", sec.callsPerSession, 1, 1024);
    sec.readsPerUser = number("LecturasPorUsuario", sec.readsPerUser, 1, 1024);
    sec.readsPerSession = number("LecturasPorSesion", sec.readsPerSession, 1, 1024);
    sec.preLoginCallsPerSecond = number("LlamadasSinSesionPorSegundo", sec.preLoginCallsPerSecond, 1, 100000);
    sec.readerWaitSeconds = number("EsperaLectorSegundos", sec.readerWaitSeconds, 1, 3600);
    sec.callMaxMinutes = number("DuracionMaximaMinutos", sec.callMaxMinutes, 1, 24 * 60);
    ini.endGroup();
}

void readDatabase(QSettings &ini, DatabaseSettings &d)
{
    ini.beginGroup(QStringLiteral("BaseDatos"));
    const QString kind = ini.value(QStringLiteral("Tipo"), QStringLiteral("SQLITE")).toString().trimmed().toUpper();
    // An unknown kind falls back to SQLite without an error; only "PG" and "POSTGRESQL", in upper
    // or lower case, select PostgreSQL.
    d.kind = (kind == QLatin1String("PG") || kind == QLatin1String("POSTGRESQL")) ? DatabaseSettings::Kind::PostgreSQL
                                                                                  : DatabaseSettings::Kind::SQLite;
    // An empty or absent Archivo keeps the path load() has already put in d.file.
    const QString dbFile = ini.value(QStringLiteral("Archivo")).toString();
    if (!dbFile.isEmpty())
        d.file = QDir::isAbsolutePath(dbFile) ? dbFile : rtl::installationPath(dbFile);
    d.host = ini.value(QStringLiteral("Servidor"), d.host).toString();
    d.port = ini.value(QStringLiteral("Puerto"), d.port).toInt();
    d.name = ini.value(QStringLiteral("Base"), d.name).toString();
    d.user = ini.value(QStringLiteral("Usuario"), d.user).toString();
    d.password = ini.value(QStringLiteral("Clave")).toString();
    ini.endGroup();
}

void readDemo(QSettings &ini, DemoSettings &d)
{
    // childGroups() lists the groups below the current one, so this has to run before
    // beginGroup(). The result replaces the default of true: a settings file without [Demo] turns
    // the demo data off, while no file at all leaves it on.
    d.data = ini.childGroups().contains(QStringLiteral("Demo"));
    ini.beginGroup(QStringLiteral("Demo"));
    d.user = ini.value(QStringLiteral("Usuario")).toString();
    d.password = ini.value(QStringLiteral("Clave")).toString();
    d.loans = ini.value(QStringLiteral("Prestamos"), d.loans).toInt();
    ini.endGroup();
}

} // namespace

ServerSettings ServerSettings::load(const QString &path)
{
    ServerSettings s;
    const QString file = path.isEmpty() ? defaultPath() : path;
    // Set before the early return, so SQLite has a path even without a settings file.
    s.database.file = rtl::installationPath(QStringLiteral("qbpdico.db"));
    if (!QFileInfo::exists(file))
        return s;

    QSettings ini(file, QSettings::IniFormat);
    // Runs first so that a refused file sets nothing, and outside any group so that allKeys()
    // covers the whole file.
    checkPrivate(file, ini);
    readServer(ini, s);
    readSecurity(ini, s.security);
    readDatabase(ini, s.database);
    readDemo(ini, s.demo);
    return s;
}

} // namespace qbp::server::config
