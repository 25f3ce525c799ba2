#pragma once

#include "server/run/doubtfulcollection.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <vector>

namespace qbp::server::run {

// The loans of a run and what became of each. Connections take shares of
// consecutive loans in order; the loans before the first one not yet
// finished are all finished: the "frontier", up to which the registry's
// picture moves, in the order of the selection whatever the number of
// connections.
template <typename Item>
class RunWork
{
public:
    // Unknown: sent on a connection that broke before its answer came.
    enum State : quint8 { Pending, Recorded, Taken, Failed, Unknown };
    static constexpr size_t None = size_t(-1);

    RunWork(const std::vector<Item> &loans, const std::atomic<bool> &stopping)
        : m_loans(loans), m_states(loans.size()), m_failures(loans.size()), m_stopping(stopping)
    {
    }

    const Item &loan(size_t i) const { return m_loans[i]; }
    size_t size() const { return m_loans.size(); }

    // The consecutive loans [next, end) that a connection took at once.
    struct Share
    {
        size_t next = 0, end = 0;
    };

    // The next loan of `share` to work on, which takes `block` more
    // consecutive loans (or a share given back) once it is used up; None
    // when there is none left or the run stops. A loan returned is always
    // finished. Connections working on shares of their own touch different
    // pages of the tables instead of queueing for the same ones.
    size_t claim(Share &share, size_t block)
    {
        if (m_stopping.load() || m_halted.load())
            return None;
        if (share.next == share.end && !takeGivenBack(share)) {
            const size_t first = m_next.fetch_add(block);
            if (first >= m_loans.size())
                return None;
            share = {first, qMin(first + block, m_loans.size())};
        }
        return share.next++;
    }

    // What is left of the share of a connection that failed, for another.
    void giveBack(const Share &share)
    {
        if (share.next >= share.end)
            return;
        QMutexLocker locker(&m_journalLock);
        m_givenBack.push_back(share);
        m_anyGivenBack.store(true);
    }

    // `failure`, the loan's error line, for Failed. `journaled`: the
    // outcome's journal row is already committed (with the loan's group).
    void finish(size_t i, State state, const QString &failure = {}, bool journaled = false)
    {
        m_failures[i] = failure;
        if (state != Recorded && !journaled) {
            QMutexLocker locker(&m_journalLock);
            m_toJournal.push_back(i);
        }
        m_states[i].store(state, std::memory_order_release);
    }

    // The loans finished since the last call whose outcome is not a record
    // (a failure, a loan already taken, an unknown outcome), in any order.
    std::vector<size_t> takeOutcomes()
    {
        QMutexLocker locker(&m_journalLock);
        std::vector<size_t> out;
        out.swap(m_toJournal);
        return out;
    }
    State state(size_t i) const { return State(m_states[i].load(std::memory_order_acquire)); }
    const QString &failure(size_t i) const { return m_failures[i]; }
    // The error line of a loan still pending, by the connection working on it.
    void setFailure(size_t i, const QString &failure) { m_failures[i] = failure; }
    // Settles an outcome the caller's thread has looked up (Unknown loans).
    void settle(size_t i, State state, const QString &failure = {})
    {
        m_failures[i] = failure;
        m_states[i].store(state, std::memory_order_release);
    }

    // Moves the frontier over the loans finished since; their error lines
    // go to `lines`. Returns the last loan passed, or nullptr.
    const Item *advance(RunOutcome &o, QStringList &lines)
    {
        const Item *last = nullptr;
        while (m_frontier < m_loans.size()) {
            const State s = State(m_states[m_frontier].load(std::memory_order_acquire));
            if (s == Pending || s == Unknown)
                break;
            ++o.treated;
            if (s == Recorded)
                ++o.processed;
            if (s == Failed) {
                ++o.errors;
                lines << m_failures[m_frontier];
            }
            last = &m_loans[m_frontier];
            ++m_frontier;
        }
        return last;
    }

    bool complete() const { return m_frontier == m_loans.size(); }
    bool allTaken() const { return m_next.load() >= m_loans.size() && !m_anyGivenBack.load(); }
    // No connection takes another loan.
    void halt() { m_halted.store(true); }

private:
    bool takeGivenBack(Share &share)
    {
        if (!m_anyGivenBack.load())
            return false;
        QMutexLocker locker(&m_journalLock);
        if (m_givenBack.empty())
            return false;
        share = m_givenBack.back();
        m_givenBack.pop_back();
        m_anyGivenBack.store(!m_givenBack.empty());
        return true;
    }

    const std::vector<Item> &m_loans;
    std::vector<std::atomic<quint8>> m_states;
    std::vector<QString> m_failures; // each written by the connection that finished the loan
    const std::atomic<bool> &m_stopping;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_halted{false};
    size_t m_frontier = 0; // the caller's thread only
    QMutex m_journalLock; // also over the shares given back
    std::vector<size_t> m_toJournal;
    std::vector<Share> m_givenBack;
    std::atomic<bool> m_anyGivenBack{false};
};

} // namespace qbp::server::run
