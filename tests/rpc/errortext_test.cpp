// The user's texts for transport failures and the cancellation of calls.

#include "platform/rpc/errortext.h"
#include "platform/rpc/remote.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

namespace {

using rtl::rpc::CancelToken;
using rtl::rpc::ERemoteError;
using rtl::rpc::FaultKind;

// A failed status without a server fault becomes the kind and the Spanish
// text of its code; the transport's own English text never reaches the user.
TEST(TransportText, EachStatusBecomesItsKindAndASpanishText)
{
    const QString endpoint = QStringLiteral("10.1.2.3:5050");
    const std::string raw = "failed to connect to all addresses; last error: UNKNOWN: Connection refused";
    const struct
    {
        grpc::StatusCode code;
        FaultKind kind;
        const char *texto;
    } cases[] = {
        {grpc::StatusCode::UNAVAILABLE, FaultKind::Unreachable, "No se pudo comunicar con el servidor de aplicaciones en "},
        {grpc::StatusCode::DEADLINE_EXCEEDED, FaultKind::Timeout, "no respondió a tiempo"},
        {grpc::StatusCode::CANCELLED, FaultKind::Cancelled, "Se canceló la llamada"},
        {grpc::StatusCode::RESOURCE_EXHAUSTED, FaultKind::Internal, "demasiado grande"},
        {grpc::StatusCode::UNIMPLEMENTED, FaultKind::Internal, "no es un servidor de aplicaciones compatible"},
        {grpc::StatusCode::PERMISSION_DENIED, FaultKind::Internal, "rechazó la conexión"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.texto);
        try {
            rtl::rpc::raiseStatus(grpc::Status(c.code, raw), endpoint);
        } catch (const ERemoteError &e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.texto))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(endpoint));
            EXPECT_FALSE(e.message().contains(QStringLiteral("Connection refused"))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("failed to connect")));
        }
    }
    // A server fault keeps the server's own text.
    try {
        rtl::rpc::raiseStatus(rtl::wire::faultStatus(FaultKind::NotLoggedIn, QStringLiteral("Sesión no iniciada")), endpoint);
        ADD_FAILURE() << "no error";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::NotLoggedIn);
        EXPECT_EQ(e.message(), QStringLiteral("Sesión no iniciada"));
    }
}

TEST(TransportText, ALostRunSaysItMayGoOnWhereToLookAndThatARerunThroughAnyReplicaFinishesIt)
{
    const QString text = rtl::rpc::TextoServidorPerdidoEnProceso(QStringLiteral("srv:1"));
    for (const char *part :
         {"Se perdió la comunicación con el servidor de aplicaciones en srv:1", "puede seguir ejecutándose",
          "registro de procesos", "\"Actualizar\"", "el servidor que quede en marcha cierra el proceso interrumpido",
          "ejecutarlo de nuevo por cualquier servidor trata el resto"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
    EXPECT_FALSE(text.contains(QStringLiteral("no lo inicie de nuevo")));
}

// A cancelled token fails every call that registers afterwards, and cancels
// the contexts registered when it is cancelled.
TEST(CancelTokenTest, CancelsRegisteredCallsAndRefusesLaterOnes)
{
    auto token = std::make_shared<CancelToken>();
    grpc::ClientContext first;
    {
        CancelToken::Scope scope(token, first);
        EXPECT_FALSE(token->cancelled());
        token->cancel();
        EXPECT_TRUE(token->cancelled());
    }
    grpc::ClientContext second;
    try {
        CancelToken::Scope scope(token, second);
        ADD_FAILURE() << "a cancelled token took a call";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Cancelled);
    }
    // Without a token nothing is ever cancelled.
    grpc::ClientContext third;
    EXPECT_NO_THROW(CancelToken::Scope(nullptr, third));
}

// A session whose token is cancelled gives up waiting for a server that
// never answers within a step of the connect wait, not at its deadline.
TEST(CancelTokenTest, ACancelledSessionStopsWaitingForTheServer)
{
    rtl::rpc::RemoteSession::Timeouts t;
    t.connect = std::chrono::milliseconds(60'000);
    rtl::rpc::RemoteSession session(QStringLiteral("10.255.255.1:9"), t);
    auto token = std::make_shared<CancelToken>();
    session.setCancelToken(token);
    token->cancel();
    try {
        session.open(QStringLiteral("{0}"), QStringLiteral("X.Y"), QString(), QString());
        ADD_FAILURE() << "opened";
    } catch (const ERemoteError &e) {
        EXPECT_EQ(e.kind(), FaultKind::Cancelled);
    }
}

} // namespace
