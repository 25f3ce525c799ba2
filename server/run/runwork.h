#pragma once

#include "server/run/doubtfulcollection.h"

#include "platform/core/error.h"

#include <QMutex>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qbp::server::run {

// The loans of a run and what became of each. Connections take shares of
// consecutive loans in order; the loans before the first one not yet
// finished are all finished: the "frontier", up to which the registry's
// picture moves, in the order of the selection whatever the number of
// connections. The loans are read from the selection a batch at a time by
// the thread that made the work (the run's), a few batches ahead of the
// loans taken, and let go once the frontier has passed them: what is held
// does not grow with the selection.
template <typename Item>
class RunWork
{
public:
    // Unknown: sent on a connection that broke before its answer came.
    enum State : quint8 { Pending, Recorded, Taken, Failed, Unknown };
    static constexpr size_t None = size_t(-1);
    static constexpr size_t BatchLoans = 2048;
    // Loans read past the last one taken, at least.
    static constexpr size_t AheadLoans = 4 * BatchLoans;

    // The `count` loans from position `from` of the selection, in order.
    using Reader = std::function<std::vector<Item>(size_t from, size_t count)>;

    RunWork(size_t total, Reader read, const std::atomic<bool> &stopping)
        : m_total(total),
          m_read(std::move(read)),
          m_batches((total + BatchLoans - 1) / BatchLoans),
          m_states(total),
          m_stopping(stopping),
          m_owner(std::this_thread::get_id())
    {
        feed();
    }
    // Loans already at hand, all read at once.
    RunWork(const std::vector<Item> &loans, const std::atomic<bool> &stopping) : RunWork(loans.size(), sliceOf(loans), stopping)
    {
        feed(loans.size());
    }

    const Item &loan(size_t i) const { return m_batches[i / BatchLoans]->items[i % BatchLoans]; }
    size_t size() const { return m_total; }

    // Reads the selection's next batches, up to AheadLoans past the loans
    // taken and at least up to `through` (exclusive); on the work's thread
    // only. A failure to read halts the work and is raised.
    void feed(size_t through = 0)
    {
        const size_t want = qMin(m_total, qMax(through, qMin(m_next.load(), m_total) + AheadLoans));
        size_t done = m_readUpTo.load(std::memory_order_relaxed);
        try {
            while (done < want) {
                const size_t count = qMin(BatchLoans, m_total - done);
                auto batch = std::make_unique<Batch>();
                batch->items = m_read(done, count);
                if (batch->items.size() != count)
                    throw rtl::Exception(
                        QStringLiteral("La selección de la corrida no tiene los %1 créditos contados.").arg(m_total));
                batch->failures.resize(count);
                m_batches[done / BatchLoans] = std::move(batch);
                done += count;
                {
                    const std::lock_guard lock(m_readLock);
                    m_readUpTo.store(done, std::memory_order_release);
                }
                m_readChanged.notify_all();
            }
        } catch (...) {
            halt();
            throw;
        }
    }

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
            if (first >= m_total)
                return None;
            share = {first, qMin(first + block, m_total)};
        }
        if (!waitForRead(share.next))
            return None; // the share stays for giveBack()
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
        failureSlot(i) = failure;
        if (state != Recorded && !journaled) {
            QMutexLocker locker(&m_journalLock);
            m_toJournal.push_back(i);
        }
        m_states[i].store(state, std::memory_order_release);
    }

    // The loans finished since the last call whose outcome is not a record
    // (a failure, a loan already taken, an unknown outcome), in any order.
    // Their loans and lines stay readable until the frontier has passed
    // them and moved again.
    std::vector<size_t> takeOutcomes()
    {
        QMutexLocker locker(&m_journalLock);
        std::vector<size_t> out;
        out.swap(m_toJournal);
        return out;
    }
    State state(size_t i) const { return State(m_states[i].load(std::memory_order_acquire)); }
    const QString &failure(size_t i) const { return m_batches[i / BatchLoans]->failures[i % BatchLoans]; }
    // The error line of a loan still pending, by the connection working on it.
    void setFailure(size_t i, const QString &failure) { failureSlot(i) = failure; }
    // Settles an outcome the caller's thread has looked up (Unknown loans).
    void settle(size_t i, State state, const QString &failure = {})
    {
        failureSlot(i) = failure;
        m_states[i].store(state, std::memory_order_release);
    }

    // Moves the frontier over the loans finished since; their error lines
    // go to `lines`. Returns the last loan passed, or nullptr; it stays
    // valid until the next call, which lets go of the batches passed.
    const Item *advance(RunOutcome &o, QStringList &lines)
    {
        for (; m_released < m_frontier / BatchLoans; ++m_released)
            m_batches[m_released].reset();
        const Item *last = nullptr;
        while (m_frontier < m_total) {
            const State s = State(m_states[m_frontier].load(std::memory_order_acquire));
            if (s == Pending || s == Unknown)
                break;
            ++o.treated;
            if (s == Recorded)
                ++o.processed;
            if (s == Failed) {
                ++o.errors;
                lines << failure(m_frontier);
            }
            last = &loan(m_frontier);
            ++m_frontier;
        }
        return last;
    }

    bool complete() const { return m_frontier == m_total; }
    bool allTaken() const { return m_next.load() >= m_total && !m_anyGivenBack.load(); }
    // No connection takes another loan.
    void halt()
    {
        m_halted.store(true);
        {
            const std::lock_guard lock(m_readLock);
        }
        m_readChanged.notify_all();
    }

private:
    struct Batch
    {
        std::vector<Item> items;
        std::vector<QString> failures; // each written by the connection that finished the loan
    };

    static Reader sliceOf(const std::vector<Item> &loans)
    {
        return [&loans](size_t from, size_t count) {
            return std::vector<Item>(loans.begin() + qint64(from), loans.begin() + qint64(from + count));
        };
    }

    QString &failureSlot(size_t i) { return m_batches[i / BatchLoans]->failures[i % BatchLoans]; }

    // True once loan `i` is read: read here on the work's thread, waited
    // for on the others; false when the run stops or halts first.
    bool waitForRead(size_t i)
    {
        if (i < m_readUpTo.load(std::memory_order_acquire))
            return true;
        if (std::this_thread::get_id() == m_owner) {
            feed(i + 1);
            return true;
        }
        std::unique_lock lock(m_readLock);
        while (i >= m_readUpTo.load(std::memory_order_acquire)) {
            if (m_stopping.load() || m_halted.load())
                return false;
            m_readChanged.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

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

    const size_t m_total;
    const Reader m_read;
    std::vector<std::unique_ptr<Batch>> m_batches; // each set and let go on the work's thread
    std::atomic<size_t> m_readUpTo{0};
    std::mutex m_readLock;
    std::condition_variable m_readChanged;
    std::vector<std::atomic<quint8>> m_states;
    const std::atomic<bool> &m_stopping;
    const std::thread::id m_owner;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_halted{false};
    size_t m_frontier = 0; // the caller's thread only
    size_t m_released = 0; // batches let go, the caller's thread only
    QMutex m_journalLock;  // also over the shares given back
    std::vector<size_t> m_toJournal;
    std::vector<Share> m_givenBack;
    std::atomic<bool> m_anyGivenBack{false};
};

} // namespace qbp::server::run
