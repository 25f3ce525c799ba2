/*
 * Checks how planTransport turns the server's settings into an encrypted plan, a plaintext plan
 * with a warning, or an exception that stops the start. The first test runs a table of addresses,
 * certificate paths and the plaintext switch; the second follows a generated certificate through
 * repeated starts. Both point the installation directory at a temporary one before planning and
 * set it again at the end.
 */
#include "platform/core/error.h"
#include "platform/core/installation.h"
#include "server/config/tlscert.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using qbp::server::config::planTransport;
using qbp::server::config::ServerSettings;

namespace {

// The server's choice between TLS, plaintext and refusing to start.
TEST(TransportPlan, EncryptedUnlessLoopbackOrExplicitlyPlain)
{
    QTemporaryDir dir;
    rtl::setInstallationDir(dir.path());
    const QString cert = dir.filePath(QStringLiteral("s.crt")), key = dir.filePath(QStringLiteral("s.key"));
    qbp::server::config::makeSelfSignedCertificate(cert, key, {QStringLiteral("10.0.0.5")});
    enum Outcome { Tls, Plain, Refused };
    const struct
    {
        const char *name;
        QString address, certificate, privateKey;
        bool plaintext;
        Outcome outcome;
        // Looked for in the plan's warning when one is returned, and in the exception's message
        // when the start is refused.
        QString says;
    } cases[] = {
        {"loopback without certificate", QStringLiteral("127.0.0.1"), {}, {}, false, Plain, QStringLiteral("sin cifrar")},
        {"IPv6 loopback", QStringLiteral("[::1]"), {}, {}, false, Plain, QStringLiteral("sin cifrar")},
        {"any address without certificate",
         QStringLiteral("0.0.0.0"),
         {},
         {},
         false,
         Refused,
         QStringLiteral("no tiene certificado")},
        {"any address, explicit plaintext", QStringLiteral("0.0.0.0"), {}, {}, true, Plain, QStringLiteral("SinCifrar=si")},
        {"certificate and key", QStringLiteral("0.0.0.0"), cert, key, false, Tls, QString()},
        {"certificate and key on loopback", QStringLiteral("127.0.0.1"), cert, key, false, Tls, QString()},
        {"certificate without key", QStringLiteral("0.0.0.0"), cert, {}, false, Refused, QStringLiteral("ClavePrivada")},
        {"missing certificate file", QStringLiteral("0.0.0.0"), dir.filePath(QStringLiteral("no.crt")), key, false, Refused,
         QStringLiteral("no.crt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServerSettings s;
        s.address = c.address;
        s.tls.certificate = c.certificate;
        s.tls.privateKey = c.privateKey;
        s.tls.plaintext = c.plaintext;
        try {
            const auto plan = planTransport(s);
            // Reaching this line means nothing was thrown, which is wrong for a Refused case. The
            // catch block makes the opposite check, so a certificate without a key has to throw,
            // and its message must mention ClavePrivada.
            EXPECT_NE(c.outcome, Refused);
            EXPECT_EQ(plan.tls, c.outcome == Tls);
            EXPECT_TRUE(plan.warning.contains(c.says)) << plan.warning.toStdString();
            if (plan.tls) {
                EXPECT_TRUE(plan.certificatePem.startsWith(QLatin1String("-----BEGIN CERTIFICATE-----")));
            }
        } catch (const rtl::Exception &e) {
            EXPECT_EQ(c.outcome, Refused) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.says)) << e.message().toStdString();
        }
    }
    // The setting outlives this function but the temporary directory does not, so its path must
    // not stay behind for later tests.
    rtl::setInstallationDir(QString());
}

// The certificate made on first start: an owner-only key, made once, kept.
TEST(TransportPlan, TheFirstStartMakesTheCertificateOnce)
{
    QTemporaryDir dir;
    rtl::setInstallationDir(dir.path());
    ServerSettings s;
    s.address = QStringLiteral("0.0.0.0");
    s.tls.makeCertificate = true;
    const auto first = planTransport(s);
    EXPECT_TRUE(first.tls);
    EXPECT_TRUE(first.warning.contains(QLatin1String("certificado autofirmado creado"))) << first.warning.toStdString();
    const QString key = dir.filePath(QStringLiteral("qbp-server.key"));
    // Any group or other bit left after the mask fails the check: mode 0600 gives 0, while 0640
    // leaves ReadGroup.
    EXPECT_EQ(QFile::permissions(key) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    // Same settings, but the pair now exists: the same certificate must come back, without the
    // warning that one was created.
    const auto second = planTransport(s);
    EXPECT_EQ(second.certificatePem, first.certificatePem) << "a second start replaced the certificate";
    EXPECT_TRUE(second.warning.isEmpty());
    // Half a pair is not silently replaced.
    QFile::remove(key);
    // The certificate is still there without its key, so planning throws even though
    // makeCertificate is on. This step comes last because it breaks the pair the earlier checks
    // use.
    EXPECT_THROW(planTransport(s), rtl::Exception);
    rtl::setInstallationDir(QString());
}

} // namespace
