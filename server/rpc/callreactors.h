#pragma once

#include "proto/qbp.grpc.pb.h"
#include "server/config/serverconfig.h"
#include "server/rpc/callwatch.h"
#include "server/rpc/fetchmemory.h"
#include "server/session/admission.h"

#include <grpcpp/grpcpp.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qbp::server::rpc {

// What every served call shares: its caller's place in the admission, its
// cutter in the watch.
struct Serving
{
    session::Admission &admission;
    CallWatch &watch;
    const config::SecuritySettings &limits;
    FetchMemory &memory;
};

// A call with one reply. Its work runs on a worker; the reply then waits a
// bounded time for the client to take it, and the caller's share is held
// until it has.
class UnaryCall final : public grpc::ServerUnaryReactor
{
public:
    // `bounded`: the work itself has the longest duration of a call.
    // `fetch`: its reply is a provider's packet.
    UnaryCall(const Serving &serving, grpc::CallbackServerContext *context, session::Caller caller, bool bounded = true,
              bool fetch = false);

    void serve(QString what, std::function<grpc::Status()> body);

    void OnCancel() override { m_gone = true; }
    void OnDone() override;

private:
    void finish(const grpc::Status &status);

    const Serving m_serving;
    const session::Caller m_caller;
    const bool m_bounded, m_fetch;
    const std::shared_ptr<Cutter> m_cutter;
    std::atomic<bool> m_started{false}, m_gone{false};
};

// A fetch in parts: each part waits a bounded time for the client to take
// it, and the whole a bounded time; a client that stops reading is cut off
// and what the fetch held is freed.
class PartsCall final : public grpc::ServerWriteReactor<qbp::rpc::FetchReply>
{
public:
    PartsCall(const Serving &serving, grpc::CallbackServerContext *context, session::Caller caller);

    void serve(QString what, std::function<grpc::Status(PartsCall &)> body);

    // Sends one part and waits for the client to take it; raises when the
    // client stopped or took too long.
    void send(const QByteArray &packet);

    void OnWriteDone(bool ok) override;
    void OnCancel() override;
    void OnDone() override;

private:
    const Serving m_serving;
    grpc::CallbackServerContext *const m_context;
    const session::Caller m_caller;
    const std::shared_ptr<Cutter> m_cutter;
    qbp::rpc::FetchReply m_reply;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_writing = false, m_writeOk = true;
    std::atomic<bool> m_gone{false}, m_started{false};
    Clock::time_point m_deadline = Clock::time_point::max();
};

} // namespace qbp::server::rpc
