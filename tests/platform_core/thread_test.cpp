/*
 * Runs small functions inside a Thread subclass to check its life cycle: an exception that leaves
 * the work is kept for the caller and not raised by waitFor, stopping is a request the work must
 * poll, and destroying the thread ends it. FnThread hands itself to the function, so the work can
 * read terminated() and set the return value.
 */
#include "platform/core/error.h"
#include "platform/core/thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace rtl;

namespace {

class FnThread : public Thread
{
public:
    FnThread(bool suspended, std::function<void(FnThread &)> work) : Thread(suspended), m_work(std::move(work)) {}
    ~FnThread() override
    {
        // Must happen here and not in the base class: once this destructor is done, m_work is gone
        // and execute is no longer overridden, while the thread could still be using both.
        terminate();
        waitFor();
    }
    using Thread::setReturnValue;

protected:
    void execute() override { m_work(*this); }

private:
    std::function<void(FnThread &)> m_work;
};

} // namespace

TEST(Thread, KeepsTheErrorThatEndedItWithoutRaisingIt)
{
    struct Case
    {
        std::function<void(FnThread &)> work;
        const char *message;
    };
    const Case cases[] = {
        {[](FnThread &) { throw Exception(QStringLiteral("Error en la liquidación: préstamo 7")); },
         "Error en la liquidación: préstamo 7"},
        {[](FnThread &) { throw EConvertError(QStringLiteral("'x' no es un valor entero válido")); },
         "'x' no es un valor entero válido"},
        {[](FnThread &) { throw std::runtime_error("disk full"); }, "disk full"},
        {[](FnThread &) { throw 42; }, "Error desconocido en la ejecución del hilo"},
    };
    for (const auto &c : cases) {
        FnThread t(true, c.work);
        t.start();
        EXPECT_NO_THROW(t.waitFor());
        EXPECT_TRUE(t.finished());
        EXPECT_EQ(t.fatalMessage(), QString::fromUtf8(c.message));
        EXPECT_TRUE(t.fatalException());
    }
    FnThread typed(true, [](FnThread &) { throw EConvertError(QStringLiteral("mal")); });
    typed.start();
    typed.waitFor();
    // The stored pointer keeps the thrown type, so a caller can catch EConvertError itself and not
    // just a base class.
    EXPECT_THROW(std::rethrow_exception(typed.fatalException()), EConvertError);
}

TEST(Thread, FinishesNormallyWithItsReturnValue)
{
    auto t = Thread::create<FnThread>(false, [](FnThread &self) { self.setReturnValue(7); });
    EXPECT_FALSE(t->createdSuspended());
    EXPECT_EQ(t->waitFor(), 7);
    EXPECT_TRUE(t->finished());
    EXPECT_FALSE(t->fatalException());
    EXPECT_TRUE(t->fatalMessage().isEmpty());

    auto suspended = Thread::create<FnThread>(true, [](FnThread &) {});
    EXPECT_FALSE(suspended->finished());
    EXPECT_FALSE(suspended->isRunning());
    EXPECT_EQ(suspended->waitFor(), 0); // never started: returns at once
}

TEST(Thread, TerminateOnlyAsksExecuteToStop)
{
    std::atomic<bool> started{false};
    std::atomic<int> rounds{0};
    FnThread t(true, [&](FnThread &self) {
        started = true;
        while (!self.terminated()) {
            ++rounds;
            QThread::msleep(1);
        }
        self.setReturnValue(rounds);
    });
    t.setPriority(QThread::HighPriority);
    EXPECT_EQ(t.priority(), QThread::HighPriority);
    EXPECT_FALSE(t.terminated());
    t.start();
    while (!started)
        QThread::msleep(1);
    // Cannot fail by timing, because the work loops until terminate() is called below.
    EXPECT_FALSE(t.finished());
    t.terminate();
    EXPECT_TRUE(t.terminated());
    EXPECT_TRUE(t.isInterruptionRequested());
    // Zero is a valid result: terminate() can come after started is set but before the first
    // round.
    EXPECT_GE(t.waitFor(), 0);
    EXPECT_TRUE(t.finished());
    EXPECT_FALSE(t.fatalException());
}

TEST(Thread, FreeingARunningThreadStopsIt)
{
    std::atomic<bool> stopped{false};
    {
        auto t = Thread::create<FnThread>(false, [&](FnThread &self) {
            while (!self.terminated())
                QThread::msleep(1);
            stopped = true;
        });
    }
    // The flag outlives the block and the destructor waits for the work, so the write has happened
    // by now.
    EXPECT_TRUE(stopped);
}
