// Fetches in parts against the real server: the parts put together are the
// one packet, a client that stops reading ends the stream, and a server that
// only knows the one packet is still read.

#include "platform/rpc/transport.h"
#include "server/serverfixture.h"

#include "host/data/sclientdataset.h"
#include "platform/data/datapacket.h"
#include "platform/rpc/remote.h"
#include "proto/qbp.grpc.pb.h"
#include "server/db/statements.h"

#include <grpcpp/grpcpp.h>

#include <atomic>

using namespace qbptest;
using rtl::Variant;

namespace {

// A type of its own, so that EXPECT_THROW matches just the exception a part callback raised and
// not an error coming from the connection.
struct StopReading
{};

// Joins the rows in the order the parts arrived. The result is compared as written bytes, so a
// part out of order would show as a difference.
std::vector<rtl::DataRow> allRows(const std::vector<rtl::DataPacket> &parts)
{
    std::vector<rtl::DataRow> rows;
    for (const rtl::DataPacket &p : parts)
        rows.insert(rows.end(), p.rows.begin(), p.rows.end());
    return rows;
}

} // namespace

class FetchInParts : public ServerTest
{
protected:
    // What one fetch asks for, kept together so that the same provider, text and parameters go to
    // fetchPacket and to parts().
    struct Request
    {
        QString provider, text;
        rtl::Params params;
    };
    // The limit date decides how much comes back: the tests use 2030 for a selection that needs
    // several parts and 1900 for one without rows. No company is set, so the session's applies and
    // the connection must be logged in.
    Request loans(rtl::TDateTime limit)
    {
        Request r{QStringLiteral("DtsPBpPdico"), qbp::server::db::sql::selectionText(), {}};
        r.params.createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(limit);
        return r;
    }
    // fetchPartsWork returns a callable that is run here at once, with a callback that decodes
    // each part as it comes. An exception from the fetch passes through to the caller, and the
    // parts collected so far are lost.
    static std::vector<rtl::DataPacket> parts(SDCOMConnection &c, const Request &r)
    {
        std::vector<rtl::DataPacket> out;
        c.fetchPartsWork(r.provider, r.text, r.params.items())([&](QByteArray p) { out.push_back(rtl::readDataPacket(p)); });
        return out;
    }
};

TEST_P(FetchInParts, ThePartsPutTogetherAreTheOnePacket)
{
    auto c = connection();
    login(*c);
    Request registry{QStringLiteral("DtsPGnRgpro"), QString(), {}};
    registry.params.createParam(rtl::FieldType::SmallInt, QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(1);
    registry.params.createParam(rtl::FieldType::Integer, QStringLiteral("PIN_RMT_IPRO")).setAsInteger(1);
    const struct
    {
        const char *name;
        Request request;
        // A lower bound. The 2 makes sure the loan selection is really split; the 1 says that even
        // a result without rows sends a part, which carries the columns.
        size_t atLeastParts;
    } cases[] = {
        {"the loan selection", loans(rtl::EncodeDate(2030, 1, 1)), 2},
        {"a selection that finds nothing", loans(rtl::EncodeDate(1900, 1, 1)), 1},
        {"the companies", {QStringLiteral("DtsPGnEmpre"), QString(), {}}, 1},
        {"the countries", {QStringLiteral("DtsPTemporal"), qbp::contract::TemporalPais, {}}, 1},
        {"an empty process registry", registry, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const rtl::DataPacket whole =
            rtl::readDataPacket(c->fetchPacket(k.request.provider, k.request.text, k.request.params.items()));
        const std::vector<rtl::DataPacket> got = parts(*c, k.request);
        // Has to stop the test when it fails, because front() and back() below need at least one
        // part.
        ASSERT_GE(got.size(), k.atLeastParts);
        // The first part is small, so that the first rows show at once.
        EXPECT_LE(got.front().rows.size(), 256u);
        // A larger result must fill the first part exactly: with 300 rows, 256 come first and the
        // other 44 later.
        if (whole.rows.size() > 256) {
            EXPECT_EQ(got.front().rows.size(), 256u);
        }
        for (const rtl::DataPacket &p : got) {
            // Written without rows, the packets compare by their columns alone: each part repeats
            // the full column definitions.
            EXPECT_EQ(rtl::writeDataPacket(p.fields, {}), rtl::writeDataPacket(whole.fields, {}));
            // An empty part is accepted in last place only, which is also where the single part of
            // an empty result stands. The address comparison needs p to be a reference into got.
            EXPECT_TRUE(&p == &got.back() || !p.rows.empty());
        }
        EXPECT_EQ(rtl::writeDataPacket(got.front().fields, allRows(got)), rtl::writeDataPacket(whole.fields, whole.rows));
    }
}

// A refusal reaches the caller as the one packet's would, before any part.
TEST_P(FetchInParts, RefusalsAreThoseOfTheOnePacket)
{
    auto c = connection();
    login(*c);
    auto fresh = connection();
    // The date is irrelevant, since the parameters are cleared next; the statement text stays
    // valid, so the missing parameter is the one thing wrong.
    Request missing = loans(0);
    missing.params.clear();
    const struct
    {
        const char *name;
        SDCOMConnection *connection;
        Request request;
    } cases[] = {
        {"unknown provider", c.get(), {QStringLiteral("DtsPNoExiste"), QString(), {}}},
        {"statement not accepted", c.get(), {QStringLiteral("DtsPBpPdico"), QStringLiteral("DELETE FROM BP_EMPRE"), {}}},
        {"missing parameter", c.get(), missing},
        {"not logged in", fresh.get(), {QStringLiteral("DtsPGnEmpre"), QString(), {}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Turns the outcome into a pair that can be compared: kind and message of a remote error,
        // or Unspecified with an empty text when nothing was thrown. Other exception types are not
        // caught and fail the test.
        const auto failure = [&](const std::function<void()> &f) {
            try {
                f();
            } catch (const rtl::rpc::ERemoteError &e) {
                return std::pair(e.kind(), e.message());
            }
            return std::pair(rtl::rpc::FaultKind::Unspecified, QString());
        };
        const auto whole =
            failure([&] { k.connection->fetchPacket(k.request.provider, k.request.text, k.request.params.items()); });
        int received = 0;
        const auto inParts = failure([&] {
            k.connection->fetchPartsWork(k.request.provider, k.request.text,
                                         k.request.params.items())([&](QByteArray) { ++received; });
        });
        // Without this, two fetches that both succeeded would compare equal and pass as matching
        // refusals.
        EXPECT_NE(whole.first, rtl::rpc::FaultKind::Unspecified);
        EXPECT_EQ(inParts.first, whole.first);
        EXPECT_EQ(inParts.second, whole.second);
        EXPECT_EQ(received, 0);
    }
}

// A reader that stops after the first part ends the call; the connection
// serves the next fetch whole.
TEST_P(FetchInParts, AReaderThatStopsEndsTheStream)
{
    auto c = connection();
    login(*c);
    const Request r = loans(rtl::EncodeDate(2030, 1, 1));
    int received = 0;
    EXPECT_THROW(c->fetchPartsWork(r.provider, r.text, r.params.items())([&](QByteArray) {
        // Counted before the throw, so the part that was interrupted is included and the expected
        // total is 1, not 0.
        ++received;
        throw StopReading();
    }),
                 StopReading);
    EXPECT_EQ(received, 1);
    const size_t whole = rtl::readDataPacket(c->fetchPacket(r.provider, r.text, r.params.items())).rows.size();
    EXPECT_EQ(allRows(parts(*c, r)).size(), whole);
}

// Opened on the interface thread, the dataset over the wire takes the rows
// in parts: open from the first one on, whole when open() returns.
TEST_P(FetchInParts, TheDatasetBrowsesFromTheFirstPart)
{
    auto c = connection();
    login(*c);
    SClientDataSet ds;
    ds.setRemoteServer(c.get());
    ds.setProviderName(QStringLiteral("DtsPBpPdico"));
    ds.setCommandText(qbp::server::db::sql::selectionText());
    ds.params().createParam(rtl::FieldType::DateTime, QStringLiteral("P_FEC_CAPI")).setAsDateTime(rtl::EncodeDate(2030, 1, 1));
    QVector<int> firsts;
    // Connected before open(), because the signal comes while open() is still running.
    QObject::connect(&ds, &rtl::DataSet::rowsAppended, &ds, [&](int first, int) {
        EXPECT_TRUE(ds.active());
        EXPECT_TRUE(ds.fetching());
        firsts << first;
    });
    ds.open();
    // Rows 0 to 255 are there from the first part without a signal, so the one append announced
    // starts at row 256.
    EXPECT_EQ(firsts, QVector<int>{256});
    EXPECT_FALSE(ds.fetching());
    const size_t whole =
        rtl::readDataPacket(c->fetchPacket(ds.providerName(), ds.commandText(), ds.params().items())).rows.size();
    EXPECT_EQ(size_t(ds.recordCount()), whole);
}

INSTANTIATE_TEST_SUITE_P(Backends, FetchInParts, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);

namespace {

// The contract as a server spoke it before fetches in parts.
class OlderServer final : public qbp::rpc::AppServer::Service
{
public:
    QByteArray packet;
    // Atomic because gRPC runs the handlers on its own threads while the test thread reads the
    // count.
    std::atomic<int> partsAsked{0};

    grpc::Status Open(grpc::ServerContext *, const qbp::rpc::OpenRequest *, qbp::rpc::OpenReply *reply) override
    {
        reply->set_instance("antigua");
        return grpc::Status::OK;
    }
    grpc::Status Fetch(grpc::ServerContext *, const qbp::rpc::FetchRequest *, qbp::rpc::FetchReply *reply) override
    {
        // The size is given explicitly because a packet is binary and may hold zero bytes.
        reply->set_packet(packet.constData(), size_t(packet.size()));
        return grpc::Status::OK;
    }
    grpc::Status FetchParts(grpc::ServerContext *context, const qbp::rpc::FetchRequest *request,
                            grpc::ServerWriter<qbp::rpc::FetchReply> *writer) override
    {
        // Counts the attempt, then lets the generated base class answer UNIMPLEMENTED, as a server
        // without this method would.
        ++partsAsked;
        return qbp::rpc::AppServer::Service::FetchParts(context, request, writer); // not implemented
    }
};

} // namespace

TEST(FetchInPartsFromAnOlderServer, TheOnePacketIsTheOnlyPart)
{
    OlderServer service;
    rtl::FieldDef code;
    code.name = QStringLiteral("COD");
    code.type = rtl::FieldType::Integer;
    service.packet = rtl::writeDataPacket({code}, {{Variant::fromInt32(7)}, {Variant::fromInt32(8)}});
    int port = 0;
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free one; BuildAndStart stores the number in port, which stays
    // 0 if the address could not be bound.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    // Declared after service, so it is destroyed first and no handler can outlive the object it
    // runs on.
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_GT(port, 0);

    // A plaintext server, as a registry of its own says.
    QTemporaryDir home;
    // Set before the transport is registered and put back once the session is open, so the
    // plaintext entry stays in the temporary directory.
    rtl::setInstallationDir(home.path());
    rtl::wire::registerTransport(ClassicName, rtl::wire::PlaintextTransport, rtl::wire::serverRegistryPath());
    rtl::rpc::RemoteSession session(QStringLiteral("127.0.0.1:%1").arg(port));
    session.open(ClassicGuid, ClassicName, QString(), QString());
    rtl::setInstallationDir(QString());
    // The first round tries FetchParts, is turned down and falls back to Fetch; the second goes
    // straight to Fetch. Two fetches therefore leave partsAsked at 1.
    for (int i = 0; i < 2; ++i) {
        QVector<QByteArray> got;
        session.fetchParts(QStringLiteral("P"), {}, {}, [&](QByteArray p) { got << p; });
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got.at(0), service.packet);
    }
    // Asked once: the session remembers that this server answers whole.
    EXPECT_EQ(service.partsAsked.load(), 1);
}
