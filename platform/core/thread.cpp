/*
 * Runs a derived class's execute() on a Qt thread and keeps the exception that escapes it. run()
 * is the entry point: it calls execute(), stores the error and its text under the mutex, then
 * raises the finished flag. Stopping is a request, held in an atomic flag and passed on to Qt's
 * own interruption request, so the thread ends when execute() does.
 */
#include "platform/core/thread.h"

#include "platform/core/error.h"

#include <QMutexLocker>

#include <cxxabi.h>

namespace rtl {

Thread::Thread(bool createSuspended, QObject *parent) : QThread(parent), m_createSuspended(createSuspended) {}

Thread::~Thread()
{
    terminate();
    QThread::wait();
}

void Thread::start()
{
    QThread::start(m_priority);
}

void Thread::terminate()
{
    m_terminated.store(true, std::memory_order_release);
    requestInterruption();
}

int Thread::waitFor()
{
    QThread::wait();
    return returnValue();
}

void Thread::setPriority(Priority priority)
{
    m_priority = priority;
    // Before the start the value is only remembered, and start() applies it.
    if (isRunning())
        QThread::setPriority(priority);
}

std::exception_ptr Thread::fatalException() const
{
    QMutexLocker lock(&m_mutex);
    return m_fatalException;
}

QString Thread::fatalMessage() const
{
    QMutexLocker lock(&m_mutex);
    return m_fatalMessage;
}

void Thread::run()
{
    std::exception_ptr error;
    QString message;
    try {
        execute();
    } catch (abi::__forced_unwind &) {
        throw; // a cancelled thread must unwind
    } catch (const Exception &e) {
        error = std::current_exception();
        message = e.message();
    } catch (const std::exception &e) {
        error = std::current_exception();
        message = QString::fromUtf8(e.what());
    } catch (...) {
        error = std::current_exception();
        message = QStringLiteral("Error desconocido en la ejecución del hilo");
    }
    if (error) {
        // Keeps an empty fatalMessage() a sign of a normal end, even for an exception without
        // text.
        if (message.isEmpty())
            message = QStringLiteral("Error desconocido en la ejecución del hilo");
        QMutexLocker lock(&m_mutex);
        m_fatalException = error;
        m_fatalMessage = message;
    }
    m_finished.store(true, std::memory_order_release);
}

} // namespace rtl
