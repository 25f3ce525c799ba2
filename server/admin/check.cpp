/*
 * Examines a settings file and what it points to, and collects the results as findings that are
 * correct, a warning or an error. checkSettings leads: first the file itself, then its values,
 * then the TLS setup, and last the database, which is tried only if no error came before. The
 * helpers append to one shared Findings object, so the order of the calls is the order of the
 * lines the user reads. Problems with the settings do not stop the check at the first one, so one
 * run can show several. report turns the list into text and counts the errors.
 */
#include "server/admin/check.h"

#include "server/admin/users.h"

#include "platform/core/installation.h"
#include "platform/core/privatefile.h"
#include "server/config/serverconfig.h"
#include "server/db/databasefile.h"
#include "server/db/schema.h"
#include "server/db/sqlsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlQuery>
#include <QTimeZone>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbp::server::admin {

using namespace qbp::server::config;
using namespace qbp::server::db;

namespace {

// The list that the checks fill, passed to them by reference. Only entries of kind Error stop the
// database check and count in report; a warning never does.
struct Findings
{
    QVector<Finding> items;
    void ok(const QString &t) { items.push_back({Finding::Ok, t}); }
    void warning(const QString &t) { items.push_back({Finding::Warning, t}); }
    void error(const QString &t) { items.push_back({Finding::Error, t}); }
};

// The permission bits as four octal digits, as chmod takes them: a regular file with st_mode
// 0100640 gives "0640", since the mask 07777 drops the file type. A path that cannot be examined
// gives "?", which still fits in the messages.
QString mode(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("?");
    return QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// Whether anyone but the owner may read or write the file (false when it
// cannot be examined: the checks that need it report that on their own).
bool openToOthers(const QString &path)
{
    return QFileInfo::exists(path) && !rtl::isOwnerOnly(path);
}

// The keys the server reads, by section; anything else is a typing error
// or a setting of another version.
const QStringList &knownKeys(const QString &group)
{
    // The lists are static because a reference to them is returned. An empty list tells checkFile
    // that the section is unknown. Names are compared exactly, so an entry in other capitals is
    // reported as unused. A setting added to the server must be added here too, or the check will
    // call it ignored.
    static const QStringList host{QStringLiteral("Direccion"),          QStringLiteral("Puerto"),
                                  QStringLiteral("PausaPorPrestamoMs"), QStringLiteral("ConexionesPorProceso"),
                                  QStringLiteral("RevisionProcesosMs"), QStringLiteral("IteracionesClave"),
                                  QStringLiteral("Certificado"),        QStringLiteral("ClavePrivada"),
                                  QStringLiteral("SinCifrar"),          QStringLiteral("CertificadoAutomatico")};
    static const QStringList database{QStringLiteral("Tipo"),   QStringLiteral("Archivo"), QStringLiteral("Servidor"),
                                      QStringLiteral("Puerto"), QStringLiteral("Base"),    QStringLiteral("Usuario"),
                                      QStringLiteral("Clave")};
    static const QStringList demo{QStringLiteral("Usuario"), QStringLiteral("Clave"), QStringLiteral("Prestamos")};
    static const QStringList safety{
        QStringLiteral("InstanciaSinSesionSegundos"), QStringLiteral("InstanciasSinSesionPorDireccion"),
        QStringLiteral("SesionInactivaMinutos"),      QStringLiteral("IntentosLibresPorUsuario"),
        QStringLiteral("IntentosLibresPorDireccion"), QStringLiteral("EsperaMaximaSegundos"),
        QStringLiteral("MensajeMaximoBytes"),         QStringLiteral("LlamadasSimultaneas"),
        QStringLiteral("IntentosPorUsuarioHora"),     QStringLiteral("LlamadasEnEspera"),
        QStringLiteral("EsperaEnColaSegundos"),       QStringLiteral("LlamadasPorUsuario"),
        QStringLiteral("LlamadasPorSesion"),          QStringLiteral("LecturasPorUsuario"),
        QStringLiteral("LecturasPorSesion"),          QStringLiteral("LlamadasSinSesionPorSegundo"),
        QStringLiteral("EsperaLectorSegundos"),       QStringLiteral("DuracionMaximaMinutos")};
    static const QStringList none;
    if (group == QLatin1String("Seguridad"))
        return safety;
    if (group == QLatin1String("Servidor"))
        return host;
    if (group == QLatin1String("BaseDatos"))
        return database;
    if (group == QLatin1String("Demo"))
        return demo;
    return none;
}

// An integer setting within [min, max]; empty when absent.
void checkInteger(Findings &h, QSettings &ini, const QString &group, const QString &entry, int min, int max)
{
    const QString key = group + QLatin1Char('/') + entry;
    if (!ini.contains(key))
        return;
    // Text that is not a whole number and a number outside the range get the same error. For a
    // port limited to 65535, "80a" fails the conversion and "70000" fails the range. An entry that
    // is present but blank is an error as well, unlike an absent one.
    const QString text = ini.value(key).toString().trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max)
        h.error(QStringLiteral("[%1] %2=%3 no es válido: debe ser un número entero entre %4 y %5")
                    .arg(group, entry, text)
                    .arg(min)
                    .arg(max));
}

// Checks the file as a file: that it exists and can be read, who else can read it, its format and
// the spelling of its names. The first two failures end the function, since nothing after them
// could be judged.
void checkFile(Findings &h, const QString &path, QSettings &ini)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        h.error(QStringLiteral("No existe el archivo de configuración %1: cópielo de /etc/qbp-server/servidor.ini "
                               "o del ejemplo server/demo/servidor.ini")
                    .arg(path));
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        h.error(QStringLiteral("No se puede leer el archivo de configuración %1 (%2): ejecute la verificación como "
                               "el usuario del servicio (sudo -u qbp-server)")
                    .arg(path, f.errorString()));
        return;
    }
    // Looks for a stored password, which decides how serious loose permissions are. An entry
    // counts when its last name part starts with "Clave" and it has a value, such as
    // BaseDatos/Clave. ClavePrivada is left out because it holds the path of a key file, and names
    // ending in "Env" are left out too.
    bool keepsKeys = false;
    for (const QString &k : ini.allKeys()) {
        const QString name = k.section(QLatin1Char('/'), -1);
        if (name.startsWith(QLatin1String("Clave"), Qt::CaseInsensitive) && name != QLatin1String("ClavePrivada")
            && !name.endsWith(QLatin1String("Env"), Qt::CaseInsensitive) && !ini.value(k).toString().isEmpty())
            keepsKeys = true;
    }
    // The same permissions weigh differently: with a password inside, a file open to others is an
    // error, and without one it is a warning. The first test must stay first, because the second
    // one alone would also match files with passwords.
    if (openToOthers(path) && keepsKeys)
        h.error(QStringLiteral("El archivo de configuración %1 tiene permisos %2: otros usuarios pueden leer sus "
                               "claves (el servidor no arranca así); déjelo solo para su dueño con: chmod 600 %1")
                    .arg(path, mode(path)));
    else if (openToOthers(path))
        h.warning(QStringLiteral("El archivo de configuración %1 tiene permisos %2: déjelo solo para su dueño antes de "
                                 "escribir en él una clave (chmod 600 %1)")
                      .arg(path, mode(path)));
    else
        h.ok(QStringLiteral("El archivo de configuración %1 es solo de su dueño (permisos %2)").arg(path, mode(path)));
    // A format error does not end the function: whatever QSettings could read is still compared
    // with the known names below.
    if (ini.status() != QSettings::NoError)
        h.error(QStringLiteral("El archivo de configuración %1 no tiene formato INI válido").arg(path));

    for (const QString &group : ini.childGroups()) {
        const QStringList &known = knownKeys(group);
        if (known.isEmpty()) {
            h.warning(QStringLiteral("La sección [%1] no la usa el servidor: se ignora").arg(group));
            continue;
        }
        // Inside the group childKeys gives bare names, as knownKeys lists them. The group must be
        // closed again, because the later checks use the same object with full names such as
        // Servidor/Puerto.
        ini.beginGroup(group);
        for (const QString &entry : ini.childKeys())
            if (!known.contains(entry))
                h.warning(QStringLiteral("La clave %1 de [%2] no la usa el servidor: se ignora (revise cómo está "
                                         "escrita)")
                              .arg(entry, group));
        ini.endGroup();
    }
}

// Checks single values for range and sense; how certificate, key and address fit together is left
// to checkTls. Absent entries pass, either because checkInteger skips them or because a default
// stands in for them.
void checkValues(Findings &h, QSettings &ini)
{
    // Port 0 passes the range here and gets its own warning below. The database port starts at 1,
    // since it names a server to connect to.
    checkInteger(h, ini, QStringLiteral("Servidor"), QStringLiteral("Puerto"), 0, 65535);
    checkInteger(h, ini, QStringLiteral("Servidor"), QStringLiteral("PausaPorPrestamoMs"), 0, 3'600'000);
    checkInteger(h, ini, QStringLiteral("Servidor"), QStringLiteral("ConexionesPorProceso"), 1, 32);
    checkInteger(h, ini, QStringLiteral("Servidor"), QStringLiteral("IteracionesClave"), 1, 100'000'000);
    checkInteger(h, ini, QStringLiteral("BaseDatos"), QStringLiteral("Puerto"), 1, 65535);
    checkInteger(h, ini, QStringLiteral("Demo"), QStringLiteral("Prestamos"), 0, 10'000'000);
    if (ini.value(QStringLiteral("Servidor/Puerto")).toString().trimmed() == QLatin1String("0"))
        h.warning(QStringLiteral("[Servidor] Puerto=0 escucha en un puerto libre distinto en cada arranque: los "
                                 "clientes no lo encontrarán; fije un puerto"));
    // Only an address that is written but blank is wrong. When the entry is absent a default
    // applies, which checkTls takes as 127.0.0.1.
    if (ini.contains(QStringLiteral("Servidor/Direccion"))
        && ini.value(QStringLiteral("Servidor/Direccion")).toString().trimmed().isEmpty())
        h.error(QStringLiteral("[Servidor] Direccion está vacía: escriba la dirección en la que escucha "
                               "(127.0.0.1, 0.0.0.0 o la de una interfaz)"));
    // A value of 5000 is within the allowed range but still earns this warning. Zero, negative
    // numbers and text that is no number (read as 0) are skipped, as checkInteger has already
    // reported them. An absent entry counts as 20000 and stays silent.
    const int rounds = ini.value(QStringLiteral("Servidor/IteracionesClave"), 20000).toInt();
    if (rounds > 0 && rounds < 10000)
        h.warning(
            QStringLiteral("[Servidor] IteracionesClave=%1 protege poco las claves guardadas: use 20000 o más").arg(rounds));
    // Capitals do not matter, so "pg" is accepted; an absent entry means SQLite.
    const QString kind = ini.value(QStringLiteral("BaseDatos/Tipo"), QStringLiteral("SQLITE")).toString().trimmed().toUpper();
    if (kind != QLatin1String("SQLITE") && kind != QLatin1String("PG") && kind != QLatin1String("POSTGRESQL"))
        h.error(QStringLiteral("[BaseDatos] Tipo=%1 no es válido: use SQLITE o PG").arg(kind));
    if (ini.childGroups().contains(QStringLiteral("Demo")))
        h.warning(QStringLiteral("La configuración tiene [Demo]: es una demostración (una base nueva recibe los datos "
                                 "de demostración); bórrela en una instalación real"));
}

// Reads a yes-or-no setting without regard to capitals or surrounding blanks. Whatever is not
// listed, an absent entry included, counts as no.
bool yes(const QVariant &value)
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

// Takes the cases in order and stops at the first that applies: half a pair, a configured pair,
// the automatic pair, and last no certificate at all. The permission to serve without TLS is
// therefore looked at only when no certificate is in play.
void checkTls(Findings &h, QSettings &ini)
{
    // An empty path must stay empty, because the tests below read emptiness as "not configured". A
    // relative path is resolved through installationPath, an absolute one is kept.
    auto filePath = [](const QString &p) { return p.isEmpty() || QDir::isAbsolutePath(p) ? p : rtl::installationPath(p); };
    const QString certificate = filePath(ini.value(QStringLiteral("Servidor/Certificado")).toString().trimmed());
    const QString privateKey = filePath(ini.value(QStringLiteral("Servidor/ClavePrivada")).toString().trimmed());
    const QString address = ini.value(QStringLiteral("Servidor/Direccion"), QStringLiteral("127.0.0.1")).toString().trimmed();
    const bool automatic = yes(ini.value(QStringLiteral("Servidor/CertificadoAutomatico")));
    // True when exactly one of the two is set; neither works without the other.
    if (certificate.isEmpty() != privateKey.isEmpty()) {
        h.error(certificate.isEmpty()
                    ? QStringLiteral("[Servidor] tiene ClavePrivada pero no Certificado: escriba la ruta del certificado")
                    : QStringLiteral("[Servidor] tiene Certificado pero no ClavePrivada: escriba la ruta de la llave privada"));
        return;
    }
    if (!certificate.isEmpty()) {
        // A missing file is only a warning when the server may create it. Without the automatic
        // setting the same file goes to checkCertificate, which reports it as an error.
        if (automatic && !QFileInfo::exists(certificate))
            h.warning(QStringLiteral("El certificado %1 no existe aún: el servidor lo creará en su primer arranque "
                                     "(CertificadoAutomatico)")
                          .arg(certificate));
        else
            h.items += checkCertificate(certificate, privateKey);
        return;
    }
    if (automatic) {
        // The pair the server makes for itself on its first start.
        const QString own = rtl::installationPath(QStringLiteral("qbp-server.crt"));
        if (QFileInfo::exists(own))
            h.items += checkCertificate(own, rtl::installationPath(QStringLiteral("qbp-server.key")));
        else
            h.warning(QStringLiteral("El certificado %1 no existe aún: el servidor lo creará en su primer arranque "
                                     "(CertificadoAutomatico)")
                          .arg(own));
        h.warning(QStringLiteral("El servidor usa un certificado autofirmado (CertificadoAutomatico): los clientes deben "
                                 "confiar en él; para una instalación real use uno de su autoridad"));
        return;
    }
    // SinCifrar turns what would be an error into a warning, even for an address that other
    // computers reach. Without it, serving unencrypted is accepted only on a loopback address. A
    // blank address raises no error here, since checkValues has already raised one.
    if (yes(ini.value(QStringLiteral("Servidor/SinCifrar"))))
        h.warning(QStringLiteral("[Servidor] SinCifrar=si: el servidor atiende sin TLS en %1; úselo solo en una red de "
                                 "confianza")
                      .arg(address));
    else if (!address.isEmpty() && !loopback(address))
        h.error(QStringLiteral("El servidor escucha en %1 sin certificado: configure Certificado y ClavePrivada en "
                               "[Servidor] (o CertificadoAutomatico=si) para atender con TLS")
                    .arg(address));
    else
        h.warning(QStringLiteral("El servidor no tiene certificado: atiende sin TLS, solo en este equipo (%1)").arg(address));
}

// Works from the outside in: folder, then file, then permissions. Where a later test would have
// nothing to look at, the function returns; otherwise it goes on and may report more than one
// problem.
void checkSqlite(Findings &h, const DatabaseSettings &db)
{
    const QFileInfo file(db.file);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir()) {
        h.error(QStringLiteral("No existe la carpeta %1 de la base de datos: créela con dueño el usuario del "
                               "servicio")
                    .arg(folder.absoluteFilePath()));
        return;
    }
    // access answers for the user who runs the check, so the result describes the service only if
    // its user runs it. Creating files in a folder needs both write and search permission.
    if (::access(QFile::encodeName(folder.absoluteFilePath()).constData(), W_OK | X_OK) != 0)
        h.error(QStringLiteral("No se puede escribir en la carpeta %1 de la base de datos (SQLite necesita crear "
                               "allí su registro de transacciones): dé permiso de escritura al usuario del servicio")
                    .arg(folder.absoluteFilePath()));
    if (!file.exists()) {
        // The marker file tells two situations apart: a database that was created once and is now
        // gone is an error, while one that was never created is a normal state before the first
        // use.
        if (QFileInfo::exists(DatabaseFile::markerOf(db.file)))
            h.error(QStringLiteral("No existe la base de datos %1, que ya se había creado (lo registra %2): el servidor no"
                                   " arranca sin ella; restáurela desde su copia de seguridad")
                        .arg(db.file, DatabaseFile::markerOf(db.file)));
        else
            h.warning(QStringLiteral("La base de datos %1 no existe aún: la crea qbp-server --crear-usuario "
                                     "(con [Demo], también el primer arranque)")
                          .arg(db.file));
        return;
    }
    // Made read-only on purpose: the mode says so, whoever runs the check.
    if ((QFileInfo(db.file).permissions() & QFileDevice::WriteOwner) == 0) {
        h.error(DatabaseFile::notWritable(db.file));
        return;
    }
    // Comes after the test of the mode because root passes access even on a file marked read-only.
    if (::access(QFile::encodeName(db.file).constData(), R_OK | W_OK) != 0) {
        h.error(QStringLiteral("No se puede leer y escribir la base de datos %1: su dueño debe ser el usuario del "
                               "servicio")
                    .arg(db.file));
        return;
    }
    // Looks only at the permission for everyone: 0644 gives the warning, 0640 does not.
    if (QFileInfo(db.file).permissions() & QFileDevice::ReadOther)
        h.warning(QStringLiteral("Cualquier usuario puede leer la base de datos %1 (permisos %2): chmod 600 %1")
                      .arg(db.file, mode(db.file)));
}

// Judges the database by using it: connects, runs a trivial query and looks for the server's
// tables. A failure that arrives as an rtl::Exception becomes an error in the list, so the check
// still ends with a report.
void checkDatabase(Findings &h, const DatabaseSettings &settings, bool demo)
{
    if (settings.kind == DatabaseSettings::Kind::SQLite) {
        checkSqlite(h, settings);
        // Without the file there is nothing to connect to, and checkSqlite has already said why.
        if (!QFileInfo::exists(settings.file))
            return;
    } else if (settings.password.isEmpty()) {
        h.warning(QStringLiteral("[BaseDatos] no tiene Clave: PostgreSQL debe aceptar al usuario %1 sin clave "
                                 "(pg_hba.conf)")
                      .arg(settings.user));
    }
    try {
        Database db(settings);
        QSqlQuery q = prepare(db.connection(), QStringLiteral("SELECT 1"));
        execute(q);
        h.ok(QStringLiteral("Conexión con la base de datos correcta: %1").arg(db.describe()));
        if (hasSchema(db)) {
            h.ok(QStringLiteral("La base de datos tiene las tablas del servidor"));
            // The demonstration password is expected in a demonstration, so it is looked for only
            // when the settings do not ask for one. The search needs the tables, hence its place
            // after hasSchema.
            if (!demo && holdsDemoPassword(db))
                h.error(demoPasswordWarning());
        } else {
            h.warning(QStringLiteral("La base de datos %1 no tiene aún las tablas del servidor: el primer arranque las "
                                     "crea")
                          .arg(db.describe()));
        }
    } catch (const rtl::Exception &e) {
        h.error(
            QStringLiteral("No se pudo conectar con la base de datos %1: %2").arg(Database(settings).describe(), e.message()));
    }
}

// This and the next two types let unique_ptr release OpenSSL objects with the matching function,
// so the early returns in checkCertificate leak nothing.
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

// Converts to UTC, the zone of certificate times. The C structure counts years from 1900 and
// months from 0, so 126 and 0 mean January 2026. The null test is needed because OpenSSL takes a
// null time as the current one. An unreadable time gives an invalid QDateTime, which callers must
// test for.
QDateTime asn1Time(const ASN1_TIME *t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

} // namespace

// Checks a certificate and, if a path is given, its private key, and returns a list of its own
// that checkTls appends to the others. A certificate that cannot be read or parsed ends the check,
// since the key could not be compared with it. Only the first certificate in the file is examined.
QVector<Finding> checkCertificate(const QString &certificate, const QString &privateKey)
{
    Findings h;
    // Declared outside the block because the comparison with the key needs it later; the block
    // closes the certificate file as soon as it is parsed.
    std::unique_ptr<X509, X509Free> cert;
    {
        std::unique_ptr<BIO, BioFree> bio(BIO_new_file(QFile::encodeName(certificate).constData(), "r"));
        if (!bio) {
            h.error(QStringLiteral("No se puede leer el certificado %1: revise la ruta y que el usuario del servicio "
                                   "pueda leerlo")
                        .arg(certificate));
            return h.items;
        }
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            h.error(QStringLiteral("El archivo %1 no es un certificado en formato PEM").arg(certificate));
            return h.items;
        }
    }
    const QDateTime from = asn1Time(X509_get0_notBefore(cert.get()));
    const QDateTime until = asn1Time(X509_get0_notAfter(cert.get()));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Exactly one of the four findings results, so the order matters: an expired certificate also
    // has fewer than 30 days left and must be caught before that test. daysTo counts calendar
    // days: on 1 March, an expiry on 30 March is 29 days away and warns, while 31 March is 30 days
    // away and does not.
    if (from.isValid() && now < from)
        h.error(QStringLiteral("El certificado %1 no es válido aún: vale desde el %2 (revise también la hora del "
                               "equipo)")
                    .arg(certificate, from.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))));
    else if (until.isValid() && now > until)
        h.error(QStringLiteral("El certificado %1 venció el %2: instale uno nuevo")
                    .arg(certificate, until.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))));
    else if (until.isValid() && now.daysTo(until) < 30)
        h.warning(QStringLiteral("El certificado %1 vence el %2: renuévelo pronto")
                      .arg(certificate, until.toString(QStringLiteral("yyyy-MM-dd"))));
    else
        h.ok(QStringLiteral("El certificado %1 es válido hasta el %2")
                 .arg(certificate, until.toString(QStringLiteral("yyyy-MM-dd"))));

    if (privateKey.isEmpty())
        return h.items;
    // Loose permissions do not end the check; whether the key fits the certificate is reported as
    // well.
    if (openToOthers(privateKey))
        h.error(QStringLiteral("La llave privada %1 tiene permisos %2: solo su dueño debe poder leerla; "
                               "chmod 600 %1")
                    .arg(privateKey, mode(privateKey)));
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(QFile::encodeName(privateKey).constData(), "r"));
    if (!bio) {
        h.error(QStringLiteral("No se puede leer la llave privada %1: revise la ruta y que su dueño sea el usuario "
                               "del servicio")
                    .arg(privateKey));
        return h.items;
    }
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // The key must be known to exist before it is compared. The comparison sets the certificate's
    // public key against that of the private key, so it detects files from two different pairs.
    if (!key)
        h.error(QStringLiteral("El archivo %1 no es una llave privada en formato PEM sin frase de paso").arg(privateKey));
    else if (X509_check_private_key(cert.get(), key.get()) != 1)
        h.error(QStringLiteral("La llave privada %1 no corresponde al certificado %2").arg(privateKey, certificate));
    else
        h.ok(QStringLiteral("La llave privada %1 corresponde al certificado").arg(privateKey));
    return h.items;
}

// Runs the checks in the order of the report. An empty path means the server's default file.
QVector<Finding> checkSettings(const QString &settingsPath)
{
    Findings h;
    const QString path = settingsPath.isEmpty() ? ServerSettings::defaultPath() : settingsPath;
    QSettings ini(path, QSettings::IniFormat);
    checkFile(h, path, ini);
    // Also true for a missing file. checkFile has reported either case, and checking the values of
    // an empty configuration would only add misleading lines.
    if (!QFileInfo(path).isReadable())
        return h.items;
    checkValues(h, ini);

    checkTls(h, ini);

    // Only errors hold back the connection test; warnings let it run. The settings are loaded
    // through ServerSettings only here, once the raw entries have passed.
    bool anyError = false;
    for (const Finding &x : h.items)
        anyError = anyError || x.kind == Finding::Error;
    if (!anyError)
        checkDatabase(h, ServerSettings::load(path).database, ServerSettings::load(path).demo.data);
    else
        h.warning(QStringLiteral("La conexión con la base de datos no se probó: corrija antes los errores de arriba"));
    return h.items;
}

// Appends to text, keeping what the caller already put there, and returns the number of errors.
// Two warnings and one error give three lines, a closing line that speaks of 1 error, and the
// result 1; with warnings alone the closing line says the configuration is correct and the result
// is 0.
int report(const QVector<Finding> &findings, QString &text)
{
    int errors = 0;
    for (const Finding &x : findings) {
        switch (x.kind) {
        case Finding::Ok: text += QStringLiteral("correcto: "); break;
        case Finding::Warning: text += QStringLiteral("aviso: "); break;
        case Finding::Error:
            text += QStringLiteral("error: ");
            ++errors;
            break;
        }
        text += x.text + QLatin1Char('\n');
    }
    text += errors == 0 ? QStringLiteral("La configuración está correcta.\n")
                        : QStringLiteral("La configuración tiene %1 error(es): el servidor no debe arrancar así.\n").arg(errors);
    return errors;
}

} // namespace qbp::server::admin
