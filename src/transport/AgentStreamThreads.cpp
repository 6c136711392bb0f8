#include "transport/AgentStreamThreads.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>

AgentStreamThreads::AgentStreamThreads(int count, const QString& name)
{
    // Each thread is running its event loop's dispatcher (with what it holds open) before the
    // first stream may go to it.
    QSemaphore started;
    for (int i = 0; i < std::max(count, 1); ++i) {
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(name);
        const QMetaObject::Connection connection =
            QObject::connect(thread.get(), &QThread::started, [&started] { started.release(); });
        thread->start();
        started.acquire();
        QObject::disconnect(connection);
        m_threads.push_back(std::move(thread));
    }
}

AgentStreamThreads::~AgentStreamThreads()
{
    for (const auto& thread : m_threads)
        thread->quit();
    for (const auto& thread : m_threads)
        thread->wait();
}

QThread* AgentStreamThreads::next()
{
    return m_threads[m_next.fetch_add(1, std::memory_order_relaxed) % m_threads.size()].get();
}

int AgentStreamThreads::standardCount()
{
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}
