// The client side of replicas: a registry entry listing several endpoints,
// the connection opening on the first that answers, and moving to the next
// one when the connection is lost.

#include "platform/rpc/failover.h"
#include "platform/rpc/transport.h"
#include "server/serverfixture.h"

#include <QElapsedTimer>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qbptest {
namespace {

using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

// Commas separate the entries, blanks around them are trimmed and empty pieces are dropped:
// "srv1:1,,srv2:2," gives two endpoints, while a null string and " , " give an empty list. A port
// alone stays as written, and no host is added to it here.
TEST(ReplicaEndpoints, SplitsARegistryValue)
{
    const struct
    {
        QString value;
        QStringList endpoints;
    } cases[] = {
        {QStringLiteral("127.0.0.1:50051"), {QStringLiteral("127.0.0.1:50051")}},
        {QStringLiteral(" srv1:50051 , srv2:50052 "), {QStringLiteral("srv1:50051"), QStringLiteral("srv2:50052")}},
        {QStringLiteral("srv1:1,,srv2:2,"), {QStringLiteral("srv1:1"), QStringLiteral("srv2:2")}},
        {QStringLiteral("50051"), {QStringLiteral("50051")}},
        {QString(), {}},
        {QStringLiteral(" , "), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rtl::rpc::splitEndpoints(c.value), c.endpoints) << c.value.toStdString();
}

// The answer depends on the method name alone, whatever its arguments, and letter case does not
// count: "progreso" passes like "Progreso". EjecutarSQL is therefore not repeatable even when its
// statement only reads, and ProgramLogin is not either.
TEST(ReplicaEndpoints, RepeatsOnlyTheMethodsThatRead)
{
    const struct
    {
        const char *method;
        bool repeatable;
    } cases[] = {
        {"BuscarFechaServidor", true}, {"Progreso", true},     {"DiviPol", true},       {"progreso", true},
        {"Procesar", false},           {"EjecutarSQL", false}, {"ProgramLogin", false}, {"Set_Appserver", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rtl::rpc::isRepeatable(QString::fromLatin1(c.method)), c.repeatable) << c.method;
}

// The last endpoint is remembered per key outside any connection object. The key used here belongs
// to no other test, so their order of running does not matter.
TEST(ReplicaEndpoints, TriesTheLastOneThatAnsweredFirst)
{
    const QString key = QStringLiteral("{CLASE}|Programa.Orden");
    const QStringList listed{QStringLiteral("a:1"), QStringLiteral("b:2"), QStringLiteral("c:3")};
    EXPECT_EQ(rtl::rpc::endpointsInOrder(key, listed), listed);
    // Only the remembered endpoint moves to the front; the others keep their listed order, so a,
    // b, c becomes c, a, b.
    rtl::rpc::rememberEndpoint(key, QStringLiteral("c:3"));
    EXPECT_EQ(rtl::rpc::endpointsInOrder(key, listed),
              (QStringList{QStringLiteral("c:3"), QStringLiteral("a:1"), QStringLiteral("b:2")}));
    // The key is matched without regard to letter case, so the spelling of a class identifier
    // cannot lose the memory.
    EXPECT_EQ(rtl::rpc::endpointsInOrder(key.toLower(), listed).constFirst(), QStringLiteral("c:3"));
    // The new endpoint replaces c:3 under this key. Since it is not in the list, the listed order
    // comes back unchanged, with neither of the two in front.
    rtl::rpc::rememberEndpoint(key, QStringLiteral("gone:9"));
    EXPECT_EQ(rtl::rpc::endpointsInOrder(key, listed), listed) << "an endpoint no longer listed is not tried";
}

// A port on which nothing listens.
int deadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port at 0, which makes bind() choose a free one.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The chosen port is known only to the kernel until getsockname() writes it into the address.
    // The socket never calls listen(), so a connection to that port is refused.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Two reference servers, each on its own SQLite database, and a registry
// entry that lists the endpoints a test chooses.
class Replicas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (auto &r : replicas) {
            r.env = std::make_unique<ServerEnv>(Backend::SQLite, 60);
            r.server = std::make_unique<qbp::server::rpc::AppServer>(r.env->settings);
            r.server->start();
        }
        // The registry lives in the installation folder of the last env.
        registry = rtl::wire::serverRegistryPath();
    }
    void TearDown() override
    {
        for (auto &r : replicas)
            r.server.reset();
        for (auto it = std::rbegin(replicas); it != std::rend(replicas); ++it)
            it->env.reset();
    }
    QString endpoint(int i) const { return QStringLiteral("127.0.0.1:%1").arg(replicas[i].server->port()); }
    void list(const QStringList &endpoints)
    {
        rtl::wire::registerServer({ClassicGuid, ClassicName, endpoints.join(QStringLiteral(", "))}, registry);
        rtl::wire::registerTransport(ClassicName, rtl::wire::PlaintextTransport, registry);
    }
    std::unique_ptr<SDCOMConnection> connection()
    {
        auto c = std::make_unique<SDCOMConnection>();
        c->setComputerName(QStringLiteral("127.0.0.1"));
        c->setServerGUID(ClassicGuid);
        c->setServerName(ClassicName);
        c->setConnectTimeout(std::chrono::seconds(3));
        return c;
    }
    static bool login(SDCOMConnection &c)
    {
        rtl::Variant out = rtl::VarArrayEmpty();
        QString error;
        const rtl::Variant request = rtl::VarArrayOf(
            {rtl::Variant(QStringLiteral("QUELVO")), rtl::Variant(DemoUser), rtl::Variant(DemoPassword),
             rtl::Variant(QStringLiteral("U")), rtl::Variant::fromInt32(1), rtl::Variant(QStringLiteral("QBPPDICO")),
             rtl::Variant(QStringLiteral("127.0.0.1")), rtl::Variant(QStringLiteral("DCOM")), rtl::Variant(QStringLiteral("N"))});
        return c.appServer().call(QStringLiteral("ProgramLogin"), request, out, error).toInt32() == 0;
    }

    struct Replica
    {
        std::unique_ptr<ServerEnv> env;
        std::unique_ptr<qbp::server::rpc::AppServer> server;
    } replicas[2];
    QString registry;
};

TEST_F(Replicas, OpenOnTheFirstEndpointThatAnswers)
{
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(deadPort());
    list({dead, endpoint(1)});
    auto c = connection();
    ASSERT_NO_THROW(c->open());
    EXPECT_EQ(c->endpoint(), endpoint(1));
    // The endpoint that failed stays in the list, in its place, and is not dropped for having been
    // skipped.
    EXPECT_EQ(c->endpoints(), (QStringList{dead, endpoint(1)}));
    EXPECT_TRUE(login(*c));
}

// With nothing left to try, open() raises one error that names the endpoints in the order listed,
// instead of only the last failure. The connection must then report itself as not connected.
TEST_F(Replicas, NoEndpointAnsweringNamesThemAll)
{
    const QString a = QStringLiteral("127.0.0.1:%1").arg(deadPort());
    const QString b = QStringLiteral("127.0.0.1:%1").arg(deadPort());
    list({a, b});
    auto c = connection();
    try {
        c->open();
        FAIL() << "opened with no server listening";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Unreachable);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo conectar con el servidor de aplicaciones ")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(a + QStringLiteral(", ") + b)) << e.message().toStdString();
    }
    EXPECT_FALSE(c->connected());
}

TEST_F(Replicas, ARefusalIsTheAnswerAndNoOtherReplicaIsTried)
{
    list({endpoint(0), endpoint(1)});
    auto c = std::make_unique<SDCOMConnection>();
    c->setServerGUID(AltGuid);
    c->setServerName(AltName);
    c->setPublicKeyToken(QStringLiteral("0000000000000000"));
    rtl::wire::registerServer({AltGuid, AltName, endpoint(0) + QStringLiteral(",") + endpoint(1)}, registry);
    rtl::wire::registerTransport(AltName, rtl::wire::PlaintextTransport, registry);
    try {
        c->open();
        FAIL() << "a wrong public key token was accepted";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::BadToken) << e.message().toStdString();
    }
    EXPECT_EQ(c->endpoint(), endpoint(0));
}

// The replica in use stopped while idle: its port refuses the next call,
// which therefore never reached it and goes to the next replica, even one
// that writes. (These replicas keep their own databases: the next one does
// not know the instance, and its answer says so.)
TEST_F(Replicas, ACallRefusedByAStoppedReplicaGoesToTheNext)
{
    list({endpoint(0), endpoint(1)});
    auto c = connection();
    c->open();
    ASSERT_EQ(c->endpoint(), endpoint(0));
    ASSERT_TRUE(login(*c));
    replicas[0].server->stop();

    rtl::Variant out = rtl::VarArrayEmpty();
    QString error;
    const rtl::Variant request =
        rtl::VarArrayOf({rtl::Variant(QStringLiteral("DELETE FROM GN_RGPRO")), rtl::Variant::fromInt32(1),
                         rtl::Variant::fromInt32(1), rtl::Variant(DemoUser), rtl::Variant(QStringLiteral("QBPPDICO"))});
    try {
        c->appServer().call(QStringLiteral("EjecutarSQL"), request, out, error);
        FAIL() << "the next replica knew an instance of another database";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::UnknownInstance) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("no se repitió"))) << e.message().toStdString();
    }
    EXPECT_EQ(c->endpoint(), endpoint(1));

    // A new connection starts with the replica that answered last.
    auto next = connection();
    next->open();
    EXPECT_EQ(next->endpoint(), endpoint(1));
    EXPECT_EQ(next->endpoints(), (QStringList{endpoint(1), endpoint(0)}));
}

// A server stopped and started again on its port: the connection's next
// call reaches it at once, although the channel had been failing long
// enough to wait seconds before its next attempt of its own.
TEST_F(Replicas, AServerBackOnItsPortAnswersTheNextCallAtOnce)
{
    list({endpoint(0)});
    auto c = connection();
    c->open();
    ASSERT_TRUE(login(*c));
    const int port = replicas[0].server->port();
    replicas[0].server.reset();
    QElapsedTimer down;
    down.start();
    while (down.elapsed() < 3'000) {
        EXPECT_THROW(c->appServer().call(QStringLiteral("BuscarFechaServidor")), ERemoteError);
        QThread::msleep(300);
    }
    qbp::server::config::ServerSettings again = replicas[0].env->settings;
    again.port = port;
    replicas[0].server = std::make_unique<qbp::server::rpc::AppServer>(again);
    replicas[0].server->start();
    ASSERT_EQ(replicas[0].server->port(), port);
    EXPECT_NO_THROW(c->appServer().call(QStringLiteral("BuscarFechaServidor")));
}

TEST_F(Replicas, OneEndpointKeepsTheComputerNameAsItsHost)
{
    // The classic server is looked for on the computer the connection
    // names; replicas listed together keep their own hosts.
    list({QStringLiteral("otro-equipo:%1").arg(replicas[1].server->port())});
    auto c = connection();
    c->open();
    EXPECT_EQ(c->endpoint(), endpoint(1));
}

} // namespace
} // namespace qbptest
