#pragma once

#include "proto/qbp.grpc.pb.h"
#include "server/config/serverconfig.h"
#include "server/rpc/callreactors.h"

#include <QString>
#include <atomic>
#include <functional>

namespace qbp::server::db {
class Database;
}

namespace qbp::server::session {
struct Instance;
class SessionStore;
} // namespace qbp::server::session

namespace qbp::server::rpc {

class PacketSink;

// The gRPC service: each call's work is handed to the admission and its
// reply to the call's reactor.
class Service final : public qbp::rpc::AppServer::CallbackService
{
public:
    Service(db::Database &db, const config::ServerSettings &settings, std::atomic<bool> &stopping,
            session::SessionStore &sessions, session::Admission &admission, CallWatch &watch,
            std::function<void()> databaseCheck);

    grpc::ServerUnaryReactor *Open(grpc::CallbackServerContext *context, const qbp::rpc::OpenRequest *request,
                                   qbp::rpc::OpenReply *reply) override;
    grpc::ServerUnaryReactor *Close(grpc::CallbackServerContext *context, const qbp::rpc::CloseRequest *request,
                                    qbp::rpc::CloseReply *) override;
    grpc::ServerUnaryReactor *Call(grpc::CallbackServerContext *context, const qbp::rpc::CallRequest *request,
                                   qbp::rpc::CallReply *reply) override;
    grpc::ServerUnaryReactor *Fetch(grpc::CallbackServerContext *context, const qbp::rpc::FetchRequest *request,
                                    qbp::rpc::FetchReply *reply) override;
    // The same fetch in parts: each part is sent once the client took the
    // one before, so a slow reader holds the reading of rows, not memory.
    grpc::ServerWriteReactor<qbp::rpc::FetchReply> *FetchParts(grpc::CallbackServerContext *context,
                                                               const qbp::rpc::FetchRequest *request) override;

private:
    // Rows in the first part of a fetch in parts (soon on the client's
    // screen) and in each later one (a few megabytes of packet).
    static constexpr int FirstPartRows = 256;
    static constexpr int PartRows = 2048;

    session::Caller callerOf(const grpc::ServerContextBase &context) const;
    // The call's instance; a session's credential is remembered for the
    // admission of its next calls.
    session::Instance load(const grpc::ServerContextBase &context, const QString &handle);
    void fetch(grpc::ServerContextBase &context, const qbp::rpc::FetchRequest &request, PacketSink &out);
    template <typename F>
    grpc::Status guarded(F &&body);

    db::Database &m_db;
    const config::ServerSettings &m_settings;
    std::atomic<bool> &m_stopping;
    session::SessionStore &m_sessions;
    session::Admission &m_admission;
    FetchMemory m_memory;
    const Serving m_serving;
    const std::function<void()> m_databaseCheck;
};

} // namespace qbp::server::rpc
