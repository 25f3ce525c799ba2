/*
 * Decides how the server's port is protected and supplies the certificate for it. planTransport()
 * goes through the choices in a fixed order: create a certificate pair if asked and absent, load a
 * configured pair for TLS, accept plaintext on a loopback address, accept it elsewhere when the
 * settings say so, and otherwise throw. makeSelfSignedCertificate() builds key and certificate in
 * memory with OpenSSL and writes them only once both are complete.
 */
#include "server/config/tlscert.h"

#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "platform/core/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbp::server::config {

namespace {

template <typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const QString &what)
{
    throw rtl::Exception(QStringLiteral("No se pudo crear el certificado del servidor: %1").arg(what));
}

void addExtension(X509 *cert, int nid, const QString &value)
{
    // The certificate stands as both issuer and subject because it signs itself. The "hash" value
    // of the subject key identifier is computed from the subject's public key, so that key must
    // already be set.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.toLatin1().constData());
    if (!ext)
        fail(QStringLiteral("extensión %1 no válida").arg(value));
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

QByteArray pem(const std::function<int(BIO *)> &write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        fail(QStringLiteral("no se pudo escribir en formato PEM"));
    char *data = nullptr;
    // data points into the BIO's own buffer; the QByteArray copies it before bio is destroyed on
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// Creates `path` with `mode` (never replacing a file) and writes `data`.
void writeNew(const QString &path, const QByteArray &data, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // O_EXCL makes an existing file an error. Passing the mode at creation means a 0600 key is at
    // no moment open to others. The umask can only remove bits, and fchmod() later puts them back,
    // so the certificate ends at 0644 even under umask 077.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        fail(QStringLiteral("no se pudo crear %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0) {
            ::close(fd);
            fail(QStringLiteral("no se pudo escribir %1").arg(path));
        }
        done += n;
    }
    ::fchmod(fd, mode);
    ::close(fd);
}

QString readText(const QString &path, const char *what)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::Exception(QStringLiteral("No se pudo leer %1 %2: %3").arg(QLatin1String(what), path, f.errorString()));
    return QString::fromLatin1(f.readAll());
}

} // namespace

bool isLoopbackAddress(const QString &address)
{
    const QString a = address.trimmed();
    if (a.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress takes an IPv6 address without brackets: "[::1]" becomes "::1". Names other than
    // localhost are not resolved; they give a null address and count as not loopback, as does an
    // empty text.
    QString bare = a;
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress host(bare);
    return !host.isNull() && host.isLoopback();
}

void makeSelfSignedCertificate(const QString &certificatePath, const QString &keyPath, const QStringList &hosts)
{
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        fail(QStringLiteral("no se pudo generar la clave"));
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail(QStringLiteral("sin números aleatorios"));
    // The cleared top bit keeps the serial within 16 bytes; DER would otherwise put a zero byte in
    // front to keep the number positive.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from an hour ago, so a client whose clock runs slightly behind does not reject a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = (hosts.isEmpty() ? QStringLiteral("qbp-server") : hosts.first()).toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("qbp-server"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);

    // Clients compare the host they dial with these entries, which need the right type:
    // "localhost" becomes "DNS:localhost" and "[::1]" becomes "IP:::1". Duplicates are dropped.
    QStringList alt;
    for (const QString &h : hosts) {
        QString bare = h;
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
            bare = bare.mid(1, bare.size() - 2);
        const QString entry = QHostAddress(bare).isNull() ? QStringLiteral("DNS:") + bare : QStringLiteral("IP:") + bare;
        if (!bare.isEmpty() && !alt.contains(entry))
            alt << entry;
    }
    // Marked as a CA so that clients can install it as a trust root; pathlen:0 permits no further
    // CA beneath it.
    addExtension(cert.get(), NID_basic_constraints, QStringLiteral("critical,CA:TRUE,pathlen:0"));
    addExtension(cert.get(), NID_key_usage, QStringLiteral("critical,digitalSignature,keyCertSign"));
    addExtension(cert.get(), NID_ext_key_usage, QStringLiteral("serverAuth"));
    addExtension(cert.get(), NID_subject_key_identifier, QStringLiteral("hash"));
    if (!alt.isEmpty())
        addExtension(cert.get(), NID_subject_alt_name, alt.join(QLatin1Char(',')));
    // The signature covers the fields and extensions set above, so none of them may change after
    // this.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        fail(QStringLiteral("no se pudo firmar"));

    // No cipher is passed, so the key is stored unencrypted and the file mode is what protects it.
    const QByteArray keyPem =
        pem([&](BIO *b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    const QByteArray certPem = pem([&](BIO *b) { return PEM_write_bio_X509(b, cert.get()); });
    // The key goes first. If writing the certificate then fails, the lone key makes
    // planTransport() stop at the next start and name the file to delete.
    writeNew(keyPath, keyPem, 0600);
    writeNew(certificatePath, certPem, 0644);
}

TransportPlan planTransport(const ServerSettings &settings)
{
    TransportPlan plan;
    const TlsSettings &tls = settings.tls;
    QString certificate = tls.certificate, key = tls.privateKey;
    if (tls.makeCertificate) {
        if (certificate.isEmpty())
            certificate = rtl::installationPath(QStringLiteral("qbp-server.crt"));
        if (key.isEmpty())
            key = rtl::installationPath(QStringLiteral("qbp-server.key"));
        const bool haveCert = QFileInfo::exists(certificate), haveKey = QFileInfo::exists(key);
        // A new certificate would not match an old key, or the reverse, so half a pair is an error
        // rather than a reason to create the missing half.
        if (haveCert != haveKey)
            throw rtl::Exception(QStringLiteral("Falta %1: borre también %2 para que el servidor cree los dos de nuevo, o"
                                                " ponga los dos")
                                     .arg(haveCert ? key : certificate, haveCert ? certificate : key));
        if (!haveCert) {
            QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
            const QString own = QHostInfo::localHostName();
            if (!own.isEmpty())
                hosts.prepend(own);
            if (!isLoopbackAddress(settings.address) && settings.address != QLatin1String("0.0.0.0")
                && settings.address != QLatin1String("::") && settings.address != QLatin1String("[::]"))
                hosts.prepend(settings.address);
            makeSelfSignedCertificate(certificate, key, hosts);
            plan.warning = QStringLiteral("certificado autofirmado creado en %1 (clave en %2)").arg(certificate, key);
        }
    }
    if (!certificate.isEmpty() || !key.isEmpty()) {
        if (certificate.isEmpty() || key.isEmpty())
            throw rtl::Exception(
                QStringLiteral("El cifrado necesita Certificado y ClavePrivada en [Servidor]; falta %1")
                    .arg(certificate.isEmpty() ? QStringLiteral("Certificado") : QStringLiteral("ClavePrivada")));
        // A missing key file passes this check and fails in readText() below, with a message about
        // reading it.
        if (QFileInfo::exists(key) && !rtl::isOwnerOnly(key))
            throw rtl::Exception(QStringLiteral("Otros usuarios pueden leer la clave privada %1; permita el acceso solo a"
                                                " su dueño (chmod 600) y vuelva a iniciar el servidor")
                                     .arg(key));
        plan.tls = true;
        plan.certificatePem = readText(certificate, "el certificado");
        plan.keyPem = readText(key, "la clave privada");
        plan.certificatePath = QFileInfo(certificate).absoluteFilePath();
        return plan;
    }
    // Reached only with neither certificate nor key set. Loopback comes before SinCifrar, so a
    // local address gets the milder warning even when both apply.
    if (isLoopbackAddress(settings.address)) {
        plan.warning =
            QStringLiteral("AVISO: el servidor atiende sin cifrar en %1 (solo conexiones de este equipo)").arg(settings.address);
        return plan;
    }
    if (tls.plaintext) {
        plan.warning = QStringLiteral("AVISO: el servidor atiende sin cifrar en %1 porque SinCifrar=si: las claves y los"
                                      " datos viajan legibles por la red")
                           .arg(settings.address);
        return plan;
    }
    throw rtl::Exception(QStringLiteral("El servidor escucha en %1, que no es una dirección local, y no tiene certificado:"
                                        " ponga Certificado y ClavePrivada (o CertificadoAutomatico=si) en [Servidor] o,"
                                        " solo en una red de confianza, SinCifrar=si")
                             .arg(settings.address));
}

} // namespace qbp::server::config
