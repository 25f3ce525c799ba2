/*
 * Checks how a connection's security is settled before any call is made: the host is cut from the
 * endpoint, the registry file and an environment variable pick TLS or plaintext and the authority
 * file, and a channel or session is then opened with that choice. No server is needed, since the
 * openings here are meant to fail and what counts is the error's kind, its text and what reaches
 * the log. The tests share process-wide state, namely the installation folder, environment
 * variables, the Qt message handler and the logging rules. They set it before use and put it back
 * afterwards, so that one test does not decide the next.
 */
#include "platform/core/installation.h"
#include "platform/rpc/remote.h"
#include "platform/rpc/transport.h"
#include "platform/wire/serverregistry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>

using namespace rtl::rpc;
using namespace rtl::wire;

namespace {

TEST(Transport, EndpointHostsAndLoopback)
{
    const struct
    {
        const char *endpoint, *host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:50051", "127.0.0.1", true},
        {"127.9.8.7:1", "127.9.8.7", true},
        {"localhost:50051", "localhost", true},
        {"[::1]:50051", "::1", true},
        {"::1", "::1", true},
        {"10.0.0.5:50051", "10.0.0.5", false},
        {"[::]:50051", "::", false},
        {"128.0.0.1:5", "128.0.0.1", false},
        {"127.0.0.1.evil.com:5", "127.0.0.1.evil.com", false},
        {"servidor.empresa.co:443", "servidor.empresa.co", false},
        {"127.0.0.256:5", "127.0.0.256", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(endpointHost(QString::fromLatin1(c.endpoint)), QString::fromLatin1(c.host));
        EXPECT_EQ(isLoopbackHost(endpointHost(QString::fromLatin1(c.endpoint))), c.loopback);
    }
}

// What the registry's [Cifrado] section and the endpoint decide.
TEST(Transport, TheRegistryNamesTheAuthorityOrPlaintext)
{
    QTemporaryDir dir;
    rtl::setInstallationDir(dir.path());
    const QString registry = dir.filePath(QStringLiteral("servidores.ini"));
    registerServer({QStringLiteral("{C}"), QStringLiteral("Prog.Uno"), QStringLiteral("10.0.0.5:1")}, registry);
    registerTransport(QStringLiteral("Prog.Uno"), QStringLiteral("/etc/qbp/ca.pem"), registry);
    registerTransport(QStringLiteral("Prog.Dos"), QStringLiteral("ca-local.pem"), registry);
    registerTransport(QStringLiteral("Prog.Tres"), PlaintextTransport, registry);
    // A value inherited from the shell that runs the tests would replace the empty authority
    // expected for "Prog.Otro".
    qunsetenv(AuthorityVariable);
    // "prog.uno" finds the entry written as "Prog.Uno", so case does not matter in the lookup. The
    // relative "ca-local.pem" comes back as a full path in the temporary folder, which here is
    // both the installation folder and the registry's.
    const struct
    {
        const char *program, *endpoint;
        bool tls;
        QString authority;
    } cases[] = {
        {"Prog.Uno", "10.0.0.5:1", true, QStringLiteral("/etc/qbp/ca.pem")},
        {"prog.uno", "127.0.0.1:1", true, QStringLiteral("/etc/qbp/ca.pem")}, // named: TLS even on loopback
        {"Prog.Dos", "10.0.0.5:1", true, dir.filePath(QStringLiteral("ca-local.pem"))},
        {"Prog.Tres", "10.0.0.5:1", false, QString()}, // explicit plaintext
        {"Prog.Otro", "127.0.0.1:1", true, QString()}, // loopback too: plaintext only when named
        {"Prog.Otro", "10.0.0.5:1", true, QString()},  // the system's authorities
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.endpoint);
        const TransportSecurity s = transportFor(QString::fromLatin1(c.program), QString::fromLatin1(c.endpoint), registry);
        EXPECT_EQ(s.tls, c.tls);
        EXPECT_EQ(s.authorityFile, c.authority);
    }
    // The host shell's authority serves servers the registry names none for.
    qputenv(AuthorityVariable, "/srv/ca-del-host.pem");
    EXPECT_EQ(transportFor(QStringLiteral("Prog.Otro"), QStringLiteral("10.0.0.5:1"), registry).authorityFile,
              QStringLiteral("/srv/ca-del-host.pem"));
    // The registry wins over the variable: "Prog.Uno" keeps its own authority while the variable
    // is set.
    EXPECT_EQ(transportFor(QStringLiteral("Prog.Uno"), QStringLiteral("10.0.0.5:1"), registry).authorityFile,
              QStringLiteral("/etc/qbp/ca.pem"));
    qunsetenv(AuthorityVariable);
    // The server entries are kept beside the section.
    EXPECT_EQ(registeredEndpoint(QStringLiteral("{C}"), QStringLiteral("Prog.Uno"), registry), QStringLiteral("10.0.0.5:1"));
    rtl::setInstallationDir(QString());
}

TEST(Transport, AnUnreadableAuthorityFailsTheChannelWithItsName)
{
    TransportSecurity s;
    s.tls = true;
    s.authorityFile = QStringLiteral("/no/existe/ca.pem");
    try {
        makeSecureChannel(QStringLiteral("10.0.0.5:1"), s);
        FAIL() << "no error";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Unreachable);
        EXPECT_TRUE(e.message().contains(QLatin1String("/no/existe/ca.pem"))) << e.message().toStdString();
    }

    // A file there but unreadable is told by its setting, not by a path.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder exists but cannot be read as a certificate, whatever the rights of the user running
    // the tests; removing a file's read permission would not stop root.
    s.authorityFile = dir.path();
    try {
        makeSecureChannel(QStringLiteral("10.0.0.5:1"), s);
        FAIL() << "no error";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Unreachable);
        EXPECT_FALSE(e.message().contains(dir.path())) << e.message().toStdString();
        EXPECT_EQ(e.message(), QStringLiteral("no se puede leer el certificado de la autoridad que el registro de "
                                              "servidores nombra en [Cifrado] (es una carpeta, no un archivo): pida al "
                                              "administrador que lo revise"));
    }
}

} // namespace

namespace {

struct Logged
{
    QString category, text;
};
// Global because a Qt message handler is a plain function pointer and cannot carry a capture.
QList<Logged> g_logged;

// While installed it takes the place of the previous handler, so messages are collected here
// instead of printed. A null category is stored as empty text.
void keepMessage(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    g_logged.append({QString::fromLatin1(context.category ? context.category : ""), text});
}

// What the session says when its TLS connection fails, logged and told.
QString failedTlsOpen(const QString &authority)
{
    // Each run starts empty, so the second run's messages are not mixed with the first's.
    g_logged.clear();
    RemoteSession::Timeouts t;
    t.connect = std::chrono::milliseconds(300);
    RemoteSession session(QStringLiteral("127.0.0.1:1"), t);
    // Set before the session opens, because the authority is looked up then; encodeName gives the
    // bytes the file system uses for the path.
    qputenv(AuthorityVariable, QFile::encodeName(authority));
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    QString told;
    // If the session opened after all, the returned text would stay empty and the caller's check
    // for the Spanish message would fail.
    try {
        session.open(QStringLiteral("{C}"), QStringLiteral("Prog.Tls"), QString(), QString());
    } catch (const ERemoteError &e) {
        told = e.message();
    }
    qInstallMessageHandler(previous);
    qunsetenv(AuthorityVariable);
    return told;
}

// The authority's path is for the administrator: the clerk reads the
// Spanish message only, and the path shows when the "qbp.rpc" log is on.
TEST(Transport, AFailedTlsConnectionNamesItsAuthorityOnlyInTheConnectionsLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    rtl::setInstallationDir(dir.path());
    const QString authority = dir.filePath(QStringLiteral("ca-propia.pem"));
    QFile ca(authority);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    // The file can be read but holds no usable certificate, so the failure comes from the TLS
    // connection and not from a missing or unreadable file as in the test above.
    ca.write("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    ca.close();

    const QString told = failedTlsOpen(authority);
    EXPECT_TRUE(told.contains(QLatin1String("la autoridad configurada"))) << told.toStdString();
    EXPECT_FALSE(told.contains(authority)) << told.toStdString();
    // With the default logging rules the path must be absent from every captured message, whatever
    // its category.
    for (const Logged &l : g_logged)
        EXPECT_FALSE(l.text.contains(authority)) << l.category.toStdString() << ": " << l.text.toStdString();

    QLoggingCategory::setFilterRules(QStringLiteral("qbp.rpc.warning=true"));
    failedTlsOpen(authority);
    QLoggingCategory::setFilterRules(QString());
    // Both conditions must hold for the same message: the path under another category would not
    // count.
    const bool named = std::any_of(g_logged.cbegin(), g_logged.cend(), [&](const Logged &l) {
        return l.category == QLatin1String("qbp.rpc") && l.text.contains(authority);
    });
    EXPECT_TRUE(named);
    rtl::setInstallationDir(QString());
}

TEST(Transport, WaitsFromTheEnvironmentArePositiveMilliseconds)
{
    const char *const variable = ConnectTimeoutVariable;
    const struct
    {
        // The whole text must be a number, though blanks around it are accepted: " 40 " gives 40
        // and "5s" gives nothing, not 5. 99999999999 is refused as too large; it exceeds
        // 2147483647, the top of a 32-bit int.
        const char *value;
        long long ms;
    } cases[] = {
        {"2500", 2500}, {" 40 ", 40}, {"0", -1}, {"-3", -1}, {"5s", -1}, {"", -1}, {"99999999999", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        qputenv(variable, c.value);
        const auto ms = millisecondsFromEnvironment(variable);
        // -1 stands for "no value" in the table; it cannot be mistaken for a result, as accepted
        // waits are above zero.
        EXPECT_EQ(ms ? ms->count() : -1, c.ms);
    }
    qunsetenv(variable);
    EXPECT_FALSE(millisecondsFromEnvironment(variable));
}

} // namespace
