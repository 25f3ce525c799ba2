/*
 * Checks a server installation without starting the server and gathers what it finds as a list of
 * results. The settings file comes first, then its values, then the TLS setup with its certificate
 * and key, and the database last, tried only when nothing before it was an error. The checks
 * append to one shared Hallazgos, so a single run reports many problems at once, in the order they
 * were found. A separate step turns the list into text and counts the errors.
 */
#include "server/admin/verificar.h"

#include "server/admin/users.h"
#include "platform/core/installation.h"
#include "server/core/schema.h"
#include "server/core/serverconfig.h"
#include "server/core/sqlsupport.h"

#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlQuery>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qbp::server {

namespace {

// Collects the results of one run. The checks take it by reference and append, so the order of the
// calls is the order in which informar prints the lines.
struct Hallazgos
{
    QVector<Hallazgo> lista;
    void ok(const QString &t) { lista.push_back({Hallazgo::Correcto, t}); }
    void aviso(const QString &t) { lista.push_back({Hallazgo::Aviso, t}); }
    void error(const QString &t) { lista.push_back({Hallazgo::Error, t}); }
};

// The permission bits as four octal digits for the messages: a regular file's st_mode of 0100640
// is masked with 07777 to drop the file type and gives "0640". When stat fails the text is "?".
QString modo(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("?");
    return QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// Whether anyone but the owner may read, write or enter the file.
bool abiertoAOtros(const QString &path)
{
    // A file that stat cannot reach counts as not open to others; the callers report a missing or
    // unreadable file by other means, so it does not get a second message about permissions.
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

// The keys the server reads, by section; anything else is a typing error
// or a setting of another version.
const QStringList &clavesConocidas(const QString &seccion)
{
    static const QStringList servidor{QStringLiteral("Direccion"), QStringLiteral("Puerto"),
                                      QStringLiteral("PausaPorPrestamoMs"), QStringLiteral("ConexionesPorProceso"),
                                      QStringLiteral("IteracionesClave"), QStringLiteral("Certificado"),
                                      QStringLiteral("ClavePrivada"), QStringLiteral("SinCifrar"),
                                      QStringLiteral("CertificadoAutomatico")};
    static const QStringList base{QStringLiteral("Tipo"), QStringLiteral("Archivo"), QStringLiteral("Servidor"),
                                  QStringLiteral("Puerto"), QStringLiteral("Base"), QStringLiteral("Usuario"),
                                  QStringLiteral("Clave")};
    static const QStringList demo{QStringLiteral("Usuario"), QStringLiteral("Clave"), QStringLiteral("Prestamos")};
    static const QStringList seguridad{
        QStringLiteral("InstanciaSinSesionSegundos"), QStringLiteral("InstanciasSinSesionPorDireccion"),
        QStringLiteral("SesionInactivaMinutos"),      QStringLiteral("IntentosLibresPorUsuario"),
        QStringLiteral("IntentosLibresPorDireccion"), QStringLiteral("EsperaMaximaSegundos"),
        QStringLiteral("MensajeMaximoBytes"),         QStringLiteral("LlamadasSimultaneas")};
    // An empty list means that the section is unknown; revisarArchivo relies on this, so a known
    // section must have at least one key. The lists are static because the function returns
    // references to them.
    static const QStringList ninguna;
    if (seccion == QLatin1String("Seguridad"))
        return seguridad;
    if (seccion == QLatin1String("Servidor"))
        return servidor;
    if (seccion == QLatin1String("BaseDatos"))
        return base;
    if (seccion == QLatin1String("Demo"))
        return demo;
    return ninguna;
}

// An integer setting within [min, max]; empty when absent.
void entero(Hallazgos &h, QSettings &ini, const QString &seccion, const QString &clave, int min, int max)
{
    // Adds an error only when the key is present and its text is not a whole number within the
    // limits, both ends included. For [Servidor] Puerto, with 0 to 65535, "70000" and "80a" are
    // errors and "0" passes. A key present with an empty value fails too, because toInt cannot
    // convert it.
    const QString key = seccion + QLatin1Char('/') + clave;
    if (!ini.contains(key))
        return;
    const QString texto = ini.value(key).toString().trimmed();
    bool ok = false;
    const int valor = texto.toInt(&ok);
    if (!ok || valor < min || valor > max)
        h.error(QStringLiteral("[%1] %2=%3 no es válido: debe ser un número entero entre %4 y %5")
                    .arg(seccion, clave, texto)
                    .arg(min)
                    .arg(max));
}

// Checks the file itself: that it exists and opens, that its permissions suit what it holds, that
// it parses as INI, and that its sections and keys are ones the server uses. Unknown names are
// only warnings, since they are ignored.
void revisarArchivo(Hallazgos &h, const QString &path, QSettings &ini)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        h.error(QStringLiteral("No existe el archivo de configuración %1: cópielo de /etc/qbp-server/servidor.ini "
                               "o del ejemplo server/demo/servidor.ini")
                    .arg(path));
        return;
    }
    QFile f(path);
    // A file can exist and still be closed to the user who runs the check, so opening it is tried
    // apart from exists(), with its own advice.
    if (!f.open(QIODevice::ReadOnly)) {
        h.error(QStringLiteral("No se puede leer el archivo de configuración %1 (%2): ejecute la verificación como "
                               "el usuario del servicio (sudo -u qbp-server)")
                    .arg(path, f.errorString()));
        return;
    }
    // Whether the file holds a password, which decides how serious open permissions are. The name
    // is the part after the last slash, so "BaseDatos/Clave" is tested as "Clave". ClavePrivada is
    // a path, names ending in Env are left out, and an empty value does not count.
    // "IteracionesClave" does not match because the test looks at the start of the name.
    bool guardaClaves = false;
    for (const QString &k : ini.allKeys()) {
        const QString nombre = k.section(QLatin1Char('/'), -1);
        if (nombre.startsWith(QLatin1String("Clave"), Qt::CaseInsensitive) && nombre != QLatin1String("ClavePrivada")
            && !nombre.endsWith(QLatin1String("Env"), Qt::CaseInsensitive) && !ini.value(k).toString().isEmpty())
            guardaClaves = true;
    }
    // Open permissions are an error when a password is stored and a warning when none is. Any
    // group or other bit counts as open, so 0640 is reported and 0600 is not.
    if (abiertoAOtros(path) && guardaClaves)
        h.error(QStringLiteral("El archivo de configuración %1 tiene permisos %2: otros usuarios pueden leer sus "
                               "claves (el servidor no arranca así); déjelo solo para su dueño con: chmod 600 %1")
                    .arg(path, modo(path)));
    else if (abiertoAOtros(path))
        h.aviso(QStringLiteral("El archivo de configuración %1 tiene permisos %2: déjelo solo para su dueño antes de "
                               "escribir en él una clave (chmod 600 %1)")
                    .arg(path, modo(path)));
    else
        h.ok(QStringLiteral("El archivo de configuración %1 es solo de su dueño (permisos %2)").arg(path, modo(path)));
    if (ini.status() != QSettings::NoError)
        h.error(QStringLiteral("El archivo de configuración %1 no tiene formato INI válido").arg(path));

    for (const QString &seccion : ini.childGroups()) {
        const QStringList &conocidas = clavesConocidas(seccion);
        if (conocidas.isEmpty()) {
            h.aviso(QStringLiteral("La sección [%1] no la usa el servidor: se ignora").arg(seccion));
            continue;
        }
        ini.beginGroup(seccion);
        // Names are compared with their case: "puerto" is reported although "Puerto" is known.
        for (const QString &clave : ini.childKeys())
            if (!conocidas.contains(clave))
                h.aviso(QStringLiteral("La clave %1 de [%2] no la usa el servidor: se ignora (revise cómo está "
                                       "escrita)")
                            .arg(clave, seccion));
        // Must close the group on each turn, because the next section and the later checks address
        // keys by their full "Section/Key" path.
        ini.endGroup();
    }
}

// Checks values on their own, without opening sockets or the database. Ranges go through entero;
// the other tests cover values that are well formed but unsuitable, or that depend on a default.
void revisarValores(Hallazgos &h, QSettings &ini)
{
    entero(h, ini, QStringLiteral("Servidor"), QStringLiteral("Puerto"), 0, 65535);
    entero(h, ini, QStringLiteral("Servidor"), QStringLiteral("PausaPorPrestamoMs"), 0, 3'600'000);
    entero(h, ini, QStringLiteral("Servidor"), QStringLiteral("ConexionesPorProceso"), 1, 32);
    entero(h, ini, QStringLiteral("Servidor"), QStringLiteral("IteracionesClave"), 1, 100'000'000);
    // The lower limit is 1 here and 0 for the server's own port: a listener may ask the system for
    // a free port, but a client has to name the one it connects to.
    entero(h, ini, QStringLiteral("BaseDatos"), QStringLiteral("Puerto"), 1, 65535);
    entero(h, ini, QStringLiteral("Demo"), QStringLiteral("Prestamos"), 0, 10'000'000);
    if (ini.value(QStringLiteral("Servidor/Puerto")).toString().trimmed() == QLatin1String("0"))
        h.aviso(QStringLiteral("[Servidor] Puerto=0 escucha en un puerto libre distinto en cada arranque: los "
                               "clientes no lo encontrarán; fije un puerto"));
    if (ini.contains(QStringLiteral("Servidor/Direccion"))
        && ini.value(QStringLiteral("Servidor/Direccion")).toString().trimmed().isEmpty())
        h.error(QStringLiteral("[Servidor] Direccion está vacía: escriba la dirección en la que escucha "
                               "(127.0.0.1, 0.0.0.0 o la de una interfaz)"));
    // The default keeps an absent key quiet. Text that is no number converts to 0 and fails the
    // test below, so it is not reported twice after entero; 5000 is within entero's range but
    // still gets this warning.
    const int iteraciones = ini.value(QStringLiteral("Servidor/IteracionesClave"), 20000).toInt();
    if (iteraciones > 0 && iteraciones < 10000)
        h.aviso(QStringLiteral("[Servidor] IteracionesClave=%1 protege poco las claves guardadas: use 20000 o más")
                    .arg(iteraciones));
    // Upper case is applied before comparing, so "pg" and "PG" are the same; an absent key counts
    // as SQLITE.
    const QString tipo = ini.value(QStringLiteral("BaseDatos/Tipo"), QStringLiteral("SQLITE")).toString().trimmed().toUpper();
    if (tipo != QLatin1String("SQLITE") && tipo != QLatin1String("PG") && tipo != QLatin1String("POSTGRESQL"))
        h.error(QStringLiteral("[BaseDatos] Tipo=%1 no es válido: use SQLITE o PG").arg(tipo));
    if (ini.childGroups().contains(QStringLiteral("Demo")))
        h.aviso(QStringLiteral("La configuración tiene [Demo]: es una demostración (una base nueva recibe los datos "
                               "de demostración); bórrela en una instalación real"));
}

// Reads a yes/no setting. Case and outer spaces do not matter, and an absent key or any other text
// means no. The accented form uses QStringLiteral because QLatin1String would take its UTF-8 bytes
// as separate characters.
bool si(const QVariant &value)
{
    const QString v = value.toString().trimmed().toLower();
    return v == QLatin1String("si") || v == QStringLiteral("sí") || v == QLatin1String("s") || v == QLatin1String("1")
           || v == QLatin1String("true") || v == QLatin1String("yes");
}

bool loopback(const QString &address)
{
    return address == QLatin1String("127.0.0.1") || address == QLatin1String("::1")
           || address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || address.startsWith(QLatin1String("127."));
}

// Follows the settings from most to least specific: a named certificate and key, then the
// automatic pair, then SinCifrar, then plain service on loopback. The first case that applies
// decides and the later ones are not looked at, so their order matters.
void revisarTls(Hallazgos &h, QSettings &ini)
{
    // Relative paths are taken from the installation folder. An empty path stays empty, because
    // the tests below read it as "not configured".
    auto ruta = [](const QString &p) { return p.isEmpty() || QDir::isAbsolutePath(p) ? p : rtl::installationPath(p); };
    const QString certificado = ruta(ini.value(QStringLiteral("Servidor/Certificado")).toString().trimmed());
    const QString llave = ruta(ini.value(QStringLiteral("Servidor/ClavePrivada")).toString().trimmed());
    const QString direccion = ini.value(QStringLiteral("Servidor/Direccion"), QStringLiteral("127.0.0.1")).toString().trimmed();
    const bool automatico = si(ini.value(QStringLiteral("Servidor/CertificadoAutomatico")));
    // The certificate and the key go together: with just one of them set there is no pair to
    // check, and the message names the one that is missing.
    if (certificado.isEmpty() != llave.isEmpty()) {
        h.error(certificado.isEmpty()
                    ? QStringLiteral("[Servidor] tiene ClavePrivada pero no Certificado: escriba la ruta del certificado")
                    : QStringLiteral("[Servidor] tiene Certificado pero no ClavePrivada: escriba la ruta de la llave privada"));
        return;
    }
    if (!certificado.isEmpty()) {
        // With CertificadoAutomatico a missing certificate is expected before the first start, so
        // it is a warning. Without it, verificarCertificado reports the missing file as an error.
        if (automatico && !QFileInfo::exists(certificado))
            h.aviso(QStringLiteral("El certificado %1 no existe aún: el servidor lo creará en su primer arranque "
                                   "(CertificadoAutomatico)")
                        .arg(certificado));
        else
            h.lista += verificarCertificado(certificado, llave);
        return;
    }
    if (automatico) {
        // The pair the server makes for itself on its first start.
        const QString propio = rtl::installationPath(QStringLiteral("qbp-server.crt"));
        if (QFileInfo::exists(propio))
            h.lista += verificarCertificado(propio, rtl::installationPath(QStringLiteral("qbp-server.key")));
        else
            h.aviso(QStringLiteral("El certificado %1 no existe aún: el servidor lo creará en su primer arranque "
                                   "(CertificadoAutomatico)")
                        .arg(propio));
        // Added whether or not the pair exists yet, since clients must trust a self-signed
        // certificate in either case.
        h.aviso(QStringLiteral("El servidor usa un certificado autofirmado (CertificadoAutomatico): los clientes deben "
                               "confiar en él; para una instalación real use uno de su autoridad"));
        return;
    }
    if (si(ini.value(QStringLiteral("Servidor/SinCifrar"))))
        h.aviso(QStringLiteral("[Servidor] SinCifrar=si: el servidor atiende sin TLS en %1; úselo solo en una red de "
                               "confianza")
                    .arg(direccion));
    else if (!direccion.isEmpty() && !loopback(direccion))
        h.error(QStringLiteral("El servidor escucha en %1 sin certificado: configure Certificado y ClavePrivada en "
                               "[Servidor] (o CertificadoAutomatico=si) para atender con TLS")
                    .arg(direccion));
    else
        h.aviso(QStringLiteral("El servidor no tiene certificado: atiende sin TLS, solo en este equipo (%1)").arg(direccion));
}

// Looks at the folder and the file through the file system, without opening the database. access()
// answers for the user who runs the check, so the result holds for the service only when it runs
// as the service's user.
void revisarSqlite(Hallazgos &h, const DatabaseSettings &db)
{
    const QFileInfo file(db.file);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir()) {
        h.error(QStringLiteral("No existe la carpeta %1 de la base de datos: créela con dueño el usuario del "
                               "servicio")
                    .arg(folder.absoluteFilePath()));
        return;
    }
    // Both bits are needed to create files in a folder: write to add the entry and execute to
    // reach it. The check goes on afterwards, so a fault in the file is reported too.
    if (::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
        h.error(QStringLiteral("No se puede escribir en la carpeta %1 de la base de datos (SQLite necesita crear "
                               "allí su registro de transacciones): dé permiso de escritura al usuario del servicio")
                    .arg(folder.absoluteFilePath()));
    if (!file.exists()) {
        h.aviso(QStringLiteral("La base de datos %1 no existe aún: el servidor la creará en su primer "
                               "arranque")
                    .arg(db.file));
        return;
    }
    if (::access(QFile::encodeName(db.file).constData(), R_OK | W_OK) != 0) {
        h.error(QStringLiteral("No se puede leer y escribir la base de datos %1: su dueño debe ser el usuario del "
                               "servicio")
                    .arg(db.file));
        return;
    }
    // Only reading by other users matters here: 0644 gives the warning, while 0640, open just to
    // the group, does not.
    if (abiertoAOtros(db.file) && (QFileInfo(db.file).permissions() & QFileDevice::ReadOther))
        h.aviso(QStringLiteral("Cualquier usuario puede leer la base de datos %1 (permisos %2): chmod 600 %1")
                    .arg(db.file, modo(db.file)));
}

// Checks the database with a real connection, after the file checks for SQLite or the password
// check for PostgreSQL. An rtl::Exception raised while connecting or querying becomes an error in
// the list.
void revisarBase(Hallazgos &h, const DatabaseSettings &settings, bool demo)
{
    if (settings.kind == DatabaseSettings::Kind::SQLite) {
        revisarSqlite(h, settings);
        // SQLite by default creates a missing file when it is opened, so going on could leave an
        // empty database behind. revisarSqlite has already given the warning.
        if (!QFileInfo::exists(settings.file))
            return;
    } else if (settings.password.isEmpty()) {
        // Only a warning, because PostgreSQL can be set up to accept a user without a password;
        // the connection below shows whether it does.
        h.aviso(QStringLiteral("[BaseDatos] no tiene Clave: PostgreSQL debe aceptar al usuario %1 sin clave "
                               "(pg_hba.conf)")
                    .arg(settings.user));
    }
    try {
        Database db(settings);
        // Reads no table, so the connection can be proved on a database that has no tables yet.
        QSqlQuery q = prepare(db.connection(), QStringLiteral("SELECT 1"));
        execute(q);
        h.ok(QStringLiteral("Conexión con la base de datos correcta: %1").arg(db.describe()));
        if (hasSchema(db))
            h.ok(QStringLiteral("La base de datos tiene las tablas del servidor"));
        if (!demo && hasSchema(db) && holdsDemoPassword(db))
            h.error(demoPasswordWarning());
        else
            h.aviso(QStringLiteral("La base de datos %1 no tiene aún las tablas del servidor: el primer arranque las "
                                   "crea")
                        .arg(db.describe()));
    } catch (const rtl::Exception &e) {
        h.error(QStringLiteral("No se pudo conectar con la base de datos %1: %2")
                    .arg(Database(settings).describe(), e.message()));
    }
}

// This deleter and the two after it let unique_ptr own OpenSSL objects, so the early returns in
// verificarCertificado release them with the matching free function.
struct BioFree
{
    void operator()(BIO *b) const { BIO_free(b); }
};
struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
struct KeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};

// Converts a certificate date to a QDateTime in UTC, or to an invalid one when the pointer is null
// or the conversion fails; callers test isValid() before comparing.
QDateTime asn1Time(const ASN1_TIME *t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    // struct tm counts years from 1900 and months from 0, so tm_year 130 and tm_mon 0 mean January
    // 2030.
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                     Qt::UTC);
}

} // namespace

// Checks the certificate's format and dates and then, when a key is given, the key's permissions,
// format and match. An unreadable certificate ends the check, as there is nothing to compare the
// key with; an expired one does not, so key faults still show in the same run.
QVector<Hallazgo> verificarCertificado(const QString &certificado, const QString &llave)
{
    Hallazgos h;
    std::unique_ptr<X509, X509Free> cert;
    {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_file(QFile::encodeName(certificado).constData(), "r"));
        if (!bio) {
            h.error(QStringLiteral("No se puede leer el certificado %1: revise la ruta y que el usuario del servicio "
                                   "pueda leerlo")
                        .arg(certificado));
            return h.lista;
        }
        // Reads the first certificate in the file, so in a file with a whole chain the server's
        // own must come first.
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            h.error(QStringLiteral("El archivo %1 no es un certificado en formato PEM").arg(certificado));
            return h.lista;
        }
    }
    // The get0 functions return pointers that belong to the certificate; they must not be freed
    // and are valid only while cert lives.
    const QDateTime desde = asn1Time(X509_get0_notBefore(cert.get()));
    const QDateTime hasta = asn1Time(X509_get0_notAfter(cert.get()));
    // Taken in UTC like the two limits. daysTo counts calendar days, not spans of 24 hours: an end
    // date 29 days ahead gives the renewal warning, one 30 days ahead does not.
    const QDateTime ahora = QDateTime::currentDateTimeUtc();
    if (desde.isValid() && ahora < desde)
        h.error(QStringLiteral("El certificado %1 no es válido aún: vale desde el %2 (revise también la hora del "
                               "equipo)")
                    .arg(certificado, desde.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))));
    else if (hasta.isValid() && ahora > hasta)
        h.error(QStringLiteral("El certificado %1 venció el %2: instale uno nuevo")
                    .arg(certificado, hasta.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))));
    else if (hasta.isValid() && ahora.daysTo(hasta) < 30)
        h.aviso(QStringLiteral("El certificado %1 vence el %2: renuévelo pronto")
                    .arg(certificado, hasta.toString(QStringLiteral("yyyy-MM-dd"))));
    else
        h.ok(QStringLiteral("El certificado %1 es válido hasta el %2")
                 .arg(certificado, hasta.toString(QStringLiteral("yyyy-MM-dd"))));

    if (llave.isEmpty())
        return h.lista;
    // Reported without returning, so the match is still checked. For a missing key file this test
    // is false and the error comes from opening it below.
    if (abiertoAOtros(llave))
        h.error(QStringLiteral("La llave privada %1 tiene permisos %2: solo su dueño debe poder leerla; "
                               "chmod 600 %1")
                    .arg(llave, modo(llave)));
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(QFile::encodeName(llave).constData(), "r"));
    if (!bio) {
        h.error(QStringLiteral("No se puede leer la llave privada %1: revise la ruta y que su dueño sea el usuario "
                               "del servicio")
                    .arg(llave));
        return h.lista;
    }
    // A null key means that the text could not be parsed as a private key; a parsed key is then
    // compared with the certificate's public key, where 1 means that they belong together.
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        h.error(QStringLiteral("El archivo %1 no es una llave privada en formato PEM sin frase de paso").arg(llave));
    else if (X509_check_private_key(cert.get(), key.get()) != 1)
        h.error(QStringLiteral("La llave privada %1 no corresponde al certificado %2").arg(llave, certificado));
    else
        h.ok(QStringLiteral("La llave privada %1 corresponde al certificado").arg(llave));
    return h.lista;
}

// Runs the checks in order on one QSettings object and returns all results. An empty path means
// the server's default settings file.
QVector<Hallazgo> verificarConfiguracion(const QString &settingsPath)
{
    Hallazgos h;
    const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
    QSettings ini(path, QSettings::IniFormat);
    revisarArchivo(h, path, ini);
    // Covers both early returns of revisarArchivo. Without this the later checks would run on a
    // QSettings with no keys and report on defaults as if they were the user's settings.
    if (!QFileInfo(path).isReadable())
        return h.lista;
    revisarValores(h, ini);

    revisarTls(h, ini);

    bool hayErrores = false;
    for (const Hallazgo &x : h.lista)
        hayErrores = hayErrores || x.tipo == Hallazgo::Error;
    // Warnings do not stop the database check, but one error does: the settings are loaded in full
    // only after the checks above found nothing wrong in them.
    if (!hayErrores)
    {
        const ServerSettings settings = ServerSettings::load(path);
        revisarBase(h, settings.database, settings.demo.data);
    }
    else
        h.aviso(QStringLiteral("La conexión con la base de datos no se probó: corrija antes los errores de arriba"));
    return h.lista;
}

// Appends one prefixed line per result and a closing line to texto, without clearing what it
// already holds. Returns the number of errors; warnings do not count, so a list with warnings
// alone returns 0 and closes as correct.
int informar(const QVector<Hallazgo> &hallazgos, QString &texto)
{
    int errores = 0;
    for (const Hallazgo &x : hallazgos) {
        switch (x.tipo) {
        case Hallazgo::Correcto: texto += QStringLiteral("correcto: "); break;
        case Hallazgo::Aviso: texto += QStringLiteral("aviso: "); break;
        case Hallazgo::Error:
            texto += QStringLiteral("error: ");
            ++errores;
            break;
        }
        texto += x.texto + QLatin1Char('\n');
    }
    texto += errores == 0 ? QStringLiteral("La configuración está correcta.\n")
                          : QStringLiteral("La configuración tiene %1 error(es): el servidor no debe arrancar así.\n")
                                .arg(errores);
    return errores;
}

} // namespace qbp::server
