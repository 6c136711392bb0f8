#include "transport/http/AgentEventLoopThreads.h"

#include "platform/net/EpollEventDispatcher.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>

AgentEventLoopThreads::AgentEventLoopThreads(int count, const QString& name)
{
    // Each thread is running its event loop's dispatcher (with what it holds open) before the
    // first socket may go to it.
    QSemaphore started;
    for (int i = 0; i < std::max(count, 1); ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(name);
        // Each thread watches many sockets at once: the system tracks which are ready.
        thread->setEventDispatcher(new EpollEventDispatcher());
        const QMetaObject::Connection connection =
            QObject::connect(thread.get(), &QThread::started, [&started] { started.release(); });
        thread->start();
        started.acquire();
        QObject::disconnect(connection);
        m_threads.push_back(std::move(thread));
    }
}

AgentEventLoopThreads::~AgentEventLoopThreads()
{
    stop();
}

void AgentEventLoopThreads::stop()
{
    for (const auto& thread : m_threads)
        thread->quit();
    for (const auto& thread : m_threads)
        thread->wait();
}

QThread* AgentEventLoopThreads::next()
{
    return m_threads[m_next.fetch_add(1, std::memory_order_relaxed) % m_threads.size()].get();
}

int AgentEventLoopThreads::standardCount()
{
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}
