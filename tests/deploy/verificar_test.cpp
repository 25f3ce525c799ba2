// qbp-server --verificar: what it finds wrong in the settings, the files'
// modes, the certificate and the database connection.

#include "server/admin/check.h"
#include "server/serverfixture.h"
#include "support/filemode.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace qbptest {
namespace {

using qbp::server::admin::Finding;

// Keeps the order of the findings, so the tests can count one kind and read its first text.
QStringList texts(const QVector<Finding> &findings, Finding::Kind kind)
{
    QStringList out;
    for (const Finding &h : findings)
        if (h.kind == kind)
            out << h.text;
    return out;
}

// An empty list gives false, so a finding that is absent altogether also fails the expectation.
bool anyContains(const QStringList &lines, const QString &part)
{
    for (const QString &l : lines)
        if (l.contains(part))
            return true;
    return false;
}

// The base that the cases below alter by replacing exact pieces of text. A replacement whose text
// is not found changes nothing and raises no error, so an edit here has to be carried into the
// cases.
const QByteArray Good = "[Servidor]\nDireccion=127.0.0.1\nPuerto=50051\nConexionesPorProceso=8\nIteracionesClave=20000\n"
                        "[BaseDatos]\nTipo=SQLITE\nArchivo=qbpdico.db\n";

TEST(Verificar, FindsWhatIsWrongInTheSettings)
{
    QTemporaryDir dir;
    rtl::setInstallationDir(dir.path());
    const QString ini = dir.filePath(QStringLiteral("servidor.ini"));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // Each case makes one departure from Good, except the last, which has a text of its own.
    // QByteArray(Good) makes a copy because replace() changes the array it is called on. The
    // limits show in pairs: port 70000, above 65535, is an error, while port 0 is only warned
    // about; a file others can read is an error with a password in it and a warning without.
    const struct
    {
        const char *name;
        QByteArray text;
        QFile::Permissions mode;
        const char *error;   // part of the one error expected; null: none
        const char *warning; // part of a warning expected; null: any
    } cases[] = {
        {"good", Good, owner, nullptr, "no existe aún"},
        {"passwords readable by others", QByteArray(Good).replace("Archivo=qbpdico.db", "Archivo=qbpdico.db\nClave=x"),
         owner | QFile::ReadGroup | QFile::ReadOther, "chmod 600", nullptr},
        {"no password, readable by others", Good, owner | QFile::ReadOther, nullptr, "antes de escribir en él una clave"},
        {"port text", QByteArray(Good).replace("Puerto=50051", "Puerto=cincuenta"), owner,
         "[Servidor] Puerto=cincuenta no es válido", nullptr},
        {"port out of range", QByteArray(Good).replace("Puerto=50051", "Puerto=70000"), owner,
         "[Servidor] Puerto=70000 no es válido", nullptr},
        {"port zero", QByteArray(Good).replace("Puerto=50051", "Puerto=0"), owner, nullptr, "fije un puerto"},
        {"connections", QByteArray(Good).replace("ConexionesPorProceso=8", "ConexionesPorProceso=0"), owner,
         "[Servidor] ConexionesPorProceso=0 no es válido", nullptr},
        {"database kind", QByteArray(Good).replace("Tipo=SQLITE", "Tipo=MYSQL"), owner,
         "[BaseDatos] Tipo=MYSQL no es válido: use SQLITE o PG", nullptr},
        {"empty address", QByteArray(Good).replace("Direccion=127.0.0.1", "Direccion="), owner, "[Servidor] Direccion está vacía",
         nullptr},
        {"misspelt key", Good + "[Demo]\nUsuaro=DEMO\n", owner, nullptr, "La clave Usuaro de [Demo] no la usa el servidor"},
        {"weak hashes", QByteArray(Good).replace("IteracionesClave=20000", "IteracionesClave=100"), owner, nullptr,
         "protege poco"},
        {"no database folder", QByteArray(Good).replace("Archivo=qbpdico.db", "Archivo=/no/existe/qbpdico.db"), owner,
         "No existe la carpeta /no/existe", nullptr},
        {"other computers without TLS", QByteArray(Good).replace("Direccion=127.0.0.1", "Direccion=0.0.0.0"), owner,
         "El servidor escucha en 0.0.0.0 sin certificado", nullptr},
        {"plaintext said explicitly", QByteArray(Good).replace("Direccion=127.0.0.1", "Direccion=0.0.0.0\nSinCifrar=si"), owner,
         nullptr, "SinCifrar=si"},
        {"certificate without its key", QByteArray(Good).replace("Puerto=50051", "Puerto=50051\nCertificado=c.pem"), owner,
         "no ClavePrivada", nullptr},
        {"made on first start", QByteArray(Good).replace("Puerto=50051", "Puerto=50051\nCertificadoAutomatico=si"), owner,
         nullptr, "CertificadoAutomatico"},
        {"database unreachable", "[BaseDatos]\nTipo=PG\nServidor=127.0.0.1\nPuerto=1\nBase=qbp\nUsuario=qbp\nClave=x\n", owner,
         "No se pudo conectar con la base de datos PostgreSQL qbp@127.0.0.1:1/qbp", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file, text and mode together, so nothing of the previous
        // case remains.
        writeFile(ini, c.text, c.mode);
        const QVector<Finding> found = qbp::server::admin::checkSettings(ini);
        const QStringList errors = texts(found, Finding::Error);
        if (c.error) {
            // Exactly one error is required, so a setting that set off a second, unrelated error
            // would fail here. ASSERT also protects constFirst() from an empty list.
            ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(errors.constFirst().contains(QString::fromUtf8(c.error))) << errors.constFirst().toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        }
        // Warnings are looser than errors: the expected one may stand among others, and a case
        // with null here leaves them unchecked.
        if (c.warning) {
            EXPECT_TRUE(anyContains(texts(found, Finding::Warning), QString::fromUtf8(c.warning)))
                << texts(found, Finding::Warning).join(QLatin1Char('\n')).toStdString();
        }
        // Covers findings of every kind. Two cases write the password as "Clave=x", so a finding
        // that quoted that line of the file would be caught.
        for (const Finding &h : found)
            EXPECT_FALSE(h.text.contains(QStringLiteral("Clave=x"))) << "a password in a finding";
    }
    // The installation folder is shared by the whole process, and `dir` is about to be deleted.
    rtl::setInstallationDir(QString());
}

// With no file to read, the checks of single settings must not add findings of their own. The one
// error gives 1 from report(), which also writes the text with "error: " in front.
TEST(Verificar, AMissingFileIsTheOnlyFinding)
{
    QTemporaryDir dir;
    const QVector<Finding> found = qbp::server::admin::checkSettings(dir.filePath(QStringLiteral("no.ini")));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].kind, Finding::Error);
    EXPECT_TRUE(found[0].text.startsWith(QStringLiteral("No existe el archivo de configuración"))) << found[0].text.toStdString();
    QString report;
    EXPECT_EQ(qbp::server::admin::report(found, report), 1);
    EXPECT_TRUE(report.startsWith(QStringLiteral("error: No existe"))) << report.toStdString();
}

TEST(Verificar, ReachesAnExistingDatabase)
{
    // The server is started and destroyed inside the inner block, so the database and its tables
    // exist, and the server has let go of them, before the check opens its own connection.
    ServerEnv env(Backend::SQLite, 60);
    {
        qbp::server::rpc::AppServer server(env.settings);
        server.start();
    }
    const QString ini = env.path(QStringLiteral("servidor.ini"));
    // Good names the database only as qbpdico.db, so the check has to resolve that name to the
    // file the server has just made.
    writeFile(ini, Good);
    const QVector<Finding> found = qbp::server::admin::checkSettings(ini);
    EXPECT_TRUE(texts(found, Finding::Error).isEmpty()) << texts(found, Finding::Error).join(QLatin1Char('\n')).toStdString();
    // Having no errors is not enough: these two findings show that the check did connect and did
    // look for the tables.
    EXPECT_TRUE(anyContains(texts(found, Finding::Ok), QStringLiteral("Conexión con la base de datos correcta: SQLite ")));
    EXPECT_TRUE(anyContains(texts(found, Finding::Ok), QStringLiteral("tiene las tablas del servidor")));
}

// A key and a self-signed certificate made by the openssl program.
bool makeCertificate(const QString &key, const QString &cert)
{
    // -nodes leaves the key without a pass phrase, so openssl has nothing to ask for and cannot
    // stall on a prompt.
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
             QStringLiteral("-days"), QStringLiteral("365"), QStringLiteral("-subj"), QStringLiteral("/CN=qbp-server"),
             QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    // waitForFinished also returns false when the program could not be started, so a machine
    // without openssl gives false and the caller skips its test.
    return p.waitForFinished(60'000) && p.exitCode() == 0;
}

TEST(Verificar, ChecksTheCertificateAndItsKey)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("k.pem")), cert = dir.filePath(QStringLiteral("c.pem"));
    const QString key2 = dir.filePath(QStringLiteral("k2.pem")), cert2 = dir.filePath(QStringLiteral("c2.pem"));
    if (!makeCertificate(key, cert) || !makeCertificate(key2, cert2))
        GTEST_SKIP() << "the openssl program cannot make a test certificate";
    // The modes are set explicitly so that they do not depend on how openssl creates its files:
    // `key` is for the owner only, while `key2` can be read by others to bring out the "chmod 600"
    // error.
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(key2, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const QString notPem = dir.filePath(QStringLiteral("nada.pem"));
    writeFile(notPem, "esto no es un certificado\n");
    // "another key" has two things wrong, the open mode and a key that belongs to the other
    // certificate. The loop therefore looks for the expected text among the errors and does not
    // count them.
    const struct
    {
        const char *name;
        QString cert, key;
        const char *error; // null: none
    } cases[] = {
        {"matching pair", cert, key, nullptr},
        {"another key", cert, key2, "chmod 600"},
        {"not a certificate", notPem, key, "no es un certificado en formato PEM"},
        {"missing certificate", dir.filePath(QStringLiteral("no.pem")), key, "No se puede leer el certificado"},
        {"key not PEM", cert, notPem, "no es una llave privada en formato PEM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList errors = texts(qbp::server::admin::checkCertificate(c.cert, c.key), Finding::Error);
        // A null error means the pair must produce no error at all, so the search below does not
        // apply.
        if (!c.error) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        EXPECT_TRUE(anyContains(errors, QString::fromUtf8(c.error))) << errors.join(QLatin1Char('\n')).toStdString();
    }
    // A key of another certificate, owner-only.
    QFile::setPermissions(key2, QFile::ReadOwner | QFile::WriteOwner);
    // Now that the mode is right, the mismatch is the only thing left to report, and exactly one
    // error can be demanded.
    const QStringList errors = texts(qbp::server::admin::checkCertificate(cert, key2), Finding::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("no corresponde al certificado"))) << errors[0].toStdString();
}

} // namespace
} // namespace qbptest
