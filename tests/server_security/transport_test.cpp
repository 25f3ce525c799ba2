// The real server's channel and secrets: only a verified encrypted channel
// connects, and neither core files nor a readable key give the secrets away.

#include "server_security/security.h"

#include "platform/rpc/transport.h"
#include "server/config/tlscert.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>

using namespace qbptest;

namespace {

// The transport: the server's certificate, trusted and naming the host, or
// no connection at all.
TEST_P(Security, OnlyAVerifiedEncryptedChannelConnects)
{
    start();
    QTemporaryDir other;
    const QString otherCa = other.filePath(QStringLiteral("otra.crt"));
    qbp::server::config::makeSelfSignedCertificate(otherCa, other.filePath(QStringLiteral("otra.key")),
                                                   {QStringLiteral("127.0.0.1")});
    struct Case
    {
        const char *name;
        QString authority;
        QString hostName;
        bool connects;
    };
    const Case cases[] = {
        {"trusted certificate naming the host", authority(), {}, true},
        {"plaintext", {}, {}, false},
        {"certificate of another authority", otherCa, {}, false},
        {"certificate that does not name the host", authority(), QStringLiteral("otro.ejemplo.com"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wire w(QStringLiteral("127.0.0.1"), server->port(), c.authority, c.hostName);
        if (!c.connects)
            w.failFast();
        const Answer a = w.open(ClassicGuid, ClassicName);
        EXPECT_EQ(a.ok(), c.connects) << a.message.toStdString();
    }
    // The product's own client finds the certificate in the registry.
    auto c = std::make_unique<SDCOMConnection>();
    c->setComputerName(QStringLiteral("127.0.0.1"));
    c->setServerGUID(ClassicGuid);
    c->setServerName(ClassicName);
    Variant out = rtl::VarArrayEmpty();
    QString error;
    EXPECT_EQ(c->appServer().call(QStringLiteral("ProgramLogin"), loginArgs(DemoUser, DemoPassword)[0], out, error).toInt32(), 0)
        << error.toStdString();
    // A registry naming another authority: the connection fails and says why it may.
    rtl::wire::registerTransport(ClassicName, otherCa);
    rtl::rpc::RemoteSession::Timeouts shortWait;
    shortWait.connect = std::chrono::milliseconds(1500);
    rtl::rpc::RemoteSession session(QStringLiteral("127.0.0.1:%1").arg(server->port()), shortWait);
    // The authority's path goes to the connections' log (when it is on), not
    // to the user's message.
    QLoggingCategory::setFilterRules(QStringLiteral("qbp.rpc.warning=true"));
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });
    try {
        session.open(ClassicGuid, ClassicName, QString(), QStringLiteral("127.0.0.1"));
        ADD_FAILURE() << "connected trusting another authority";
    } catch (const rtl::rpc::ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Unreachable);
        EXPECT_TRUE(e.message().contains(QStringLiteral("La conexión es cifrada"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(otherCa)) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QLatin1Char('/'))) << e.message().toStdString();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [&](const QString &m) { return m.contains(otherCa); }))
        << logged.join(u'\n').toStdString();
    rtl::wire::registerTransport(ClassicName, authority());
    // The key is its owner's only.
    EXPECT_EQ(QFile::permissions(env->path(QStringLiteral("qbp-server.key"))) & 0x0077, 0);
}

// No core file holds the server's secrets, and a private key others can
// read stops it from starting.
TEST_P(Security, SecretsStayOutOfCoreFilesAndTheKeyMustBePrivate)
{
    start();
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server->pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(limits.readAll());
    const QRegularExpression core(QStringLiteral("Max core file size\\s+0\\s+0\\s"));
    EXPECT_TRUE(core.match(text).hasMatch()) << text.toStdString();
    server->stop();

    const QString key = env->path(QStringLiteral("qbp-server.key"));
    ASSERT_TRUE(QFile::exists(key));
    ASSERT_TRUE(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ReadOther));
    auto refused = startServer(env->path(QString()), settingsFor(*env));
    EXPECT_FALSE(refused->waitListening());
    EXPECT_TRUE(refused->output().contains(QStringLiteral("Otros usuarios pueden leer la clave privada")))
        << refused->output().toStdString();
    EXPECT_TRUE(refused->output().contains(QStringLiteral("chmod 600")));
}

} // namespace
