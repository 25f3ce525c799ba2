/*
 * Cancels calls that outlive their due time, from one thread that looks at them about every 250
 * ms. Each pass copies the registered cutters under the watch's lock and lets them cut outside it.
 */
#include "server/rpc/callwatch.h"

#include <grpcpp/grpcpp.h>

#include <vector>

namespace qbp::server::rpc {

void Cutter::due(Clock::time_point at)
{
    const std::lock_guard lock(m_mutex);
    m_due = at;
}

void Cutter::cutIfDue(Clock::time_point now)
{
    // Recursive: the cancellation may run the call's reactions here.
    const std::lock_guard lock(m_mutex);
    if (m_ended || now < m_due)
        return;
    // Back to never, so later passes do not cancel the same call again.
    m_due = Clock::time_point::max();
    m_context->TryCancel();
}

void Cutter::ended()
{
    const std::lock_guard lock(m_mutex);
    m_ended = true;
}

// The thread is the last member declared, so the mutex, map and flag it uses already exist.
CallWatch::CallWatch() : m_thread([this] { watch(); }) {}

CallWatch::~CallWatch()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CallWatch::add(const std::shared_ptr<Cutter> &cutter)
{
    const std::lock_guard lock(m_mutex);
    m_calls.emplace(cutter.get(), cutter);
}

void CallWatch::remove(const Cutter *cutter)
{
    const std::lock_guard lock(m_mutex);
    m_calls.erase(cutter);
}

void CallWatch::watch()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(250));
        std::vector<std::shared_ptr<Cutter>> calls;
        calls.reserve(m_calls.size());
        for (const auto &[key, cutter] : m_calls)
            calls.push_back(cutter);
        // Unlocked for the cuts: a cancellation may run OnDone here, whose remove() takes this
        // non-recursive mutex.
        lock.unlock();
        const Clock::time_point now = Clock::now();
        for (const auto &cutter : calls)
            cutter->cutIfDue(now);
        calls.clear();
        lock.lock();
    }
}

} // namespace qbp::server::rpc
