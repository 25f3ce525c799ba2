#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace rtl::report {

// Long report work on the interface thread calls this between pieces (pages,
// rows): once EveryMs have passed since the last time, the events other than
// user input are handled, so the window keeps painting and its timers keep
// running. Off the interface thread it does nothing.
class EventPump
{
public:
    static constexpr int EveryMs = 20;

    EventPump()
    {
        const QCoreApplication *app = QCoreApplication::instance();
        m_active = app && QThread::currentThread() == app->thread();
        m_since.start();
    }

    void operator()()
    {
        if (!m_active || m_since.elapsed() < EveryMs)
            return;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        m_since.restart();
    }

private:
    bool m_active = false;
    QElapsedTimer m_since;
};

} // namespace rtl::report
