#pragma once

#include <QtGlobal>
#include <atomic>

namespace qbp::server::rpc {

// A fetch's rows and packets go back to the allocator's free lists; once no
// fetch is under way, the free memory goes back to the system (at most once
// a second).
class FetchMemory
{
public:
    void begin() { ++m_open; }
    void end();

private:
    std::atomic<int> m_open{0};
    std::atomic<qint64> m_lastTrim{0};
};

} // namespace qbp::server::rpc
