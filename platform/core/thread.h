#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace rtl {

// A worker thread as the platform has it: the work is execute(); terminate()
// only asks it to stop, and execute() polls terminated(); an exception that
// escapes execute() ends the thread quietly and is kept for whoever looks
// (fatalException(), fatalMessage()); waitFor() never re-raises it. The
// object is not deleted when the thread ends: its owner frees it. Freeing a
// running thread asks it to stop and waits for it; a derived class whose
// execute() uses its own members does the same (terminate(), waitFor()) in
// its own destructor, before those members go.
//
// Priority is Qt's: the platform's "one step above normal" is
// QThread::HighPriority. Note that finished() here is the flag; Qt's signal
// of the same name is reached as &QThread::finished.
class Thread : public QThread
{
public:
    // A thread not created suspended starts as soon as it is fully built:
    // construct it through create(), or call start() yourself.
    explicit Thread(bool createSuspended, QObject *parent = nullptr);
    ~Thread() override;

    template <typename T, typename... Args>
    static std::unique_ptr<T> create(Args &&...args)
    {
        auto thread = std::make_unique<T>(std::forward<Args>(args)...);
        if (!thread->createdSuspended())
            thread->start();
        return thread;
    }

    bool createdSuspended() const noexcept { return m_createSuspended; }

    void start();     // runs execute() on the thread, at priority()
    void terminate(); // sets the terminate request; does not stop the thread
    bool terminated() const noexcept { return m_terminated.load(std::memory_order_acquire); }
    bool finished() const noexcept { return m_finished.load(std::memory_order_acquire); }
    int waitFor(); // blocks until execute() has ended; gives returnValue()

    void setPriority(Priority priority);
    Priority priority() const noexcept { return m_priority; }

    int returnValue() const noexcept { return m_returnValue.load(std::memory_order_acquire); }

    std::exception_ptr fatalException() const;
    QString fatalMessage() const; // empty when execute() ended normally

protected:
    virtual void execute() = 0;
    void setReturnValue(int value) noexcept { m_returnValue.store(value, std::memory_order_release); }

private:
    void run() final;

    const bool m_createSuspended;
    Priority m_priority = NormalPriority;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_returnValue{0};
    mutable QMutex m_mutex;
    std::exception_ptr m_fatalException;
    QString m_fatalMessage;
};

} // namespace rtl
