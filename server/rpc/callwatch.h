#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace grpc {
class ServerContextBase;
} // namespace grpc

namespace qbp::server::rpc {

using Clock = std::chrono::steady_clock;

// Cancels one call once its time is up. The call's reactor marks it ended
// before it goes, so a cut never reaches a call that is gone.
class Cutter
{
public:
    explicit Cutter(grpc::ServerContextBase *context) : m_context(context) {}

    void due(Clock::time_point at);
    void cutIfDue(Clock::time_point now);
    void ended();

private:
    std::recursive_mutex m_mutex;
    grpc::ServerContextBase *const m_context;
    Clock::time_point m_due = Clock::time_point::max();
    bool m_ended = false;
};

// The calls under way, looked over a few times a second for those past
// their time.
class CallWatch
{
public:
    CallWatch();
    ~CallWatch();
    CallWatch(const CallWatch &) = delete;
    CallWatch &operator=(const CallWatch &) = delete;

    void add(const std::shared_ptr<Cutter> &cutter);
    void remove(const Cutter *cutter);

private:
    void watch();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<const Cutter *, std::shared_ptr<Cutter>> m_calls;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace qbp::server::rpc
