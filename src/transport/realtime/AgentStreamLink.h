#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Joins the two halves of one live stream: the socket side (`Stream`, a QObject on the thread
// where the socket lives) and the main-thread side (`Facade`, what the hub and
// the API front hold). Each half only ever posts calls to the other, to run on the other's
// thread, and a call to a half that is gone is dropped:
// - calls to the stream are queued on it while it exists (its destructor detaches it, under
//   the same lock, so a call is either queued before it goes, and discarded with it, or not at
//   all);
// - calls to the facade run on the main thread, and only when the facade still exists there.
template <class Stream, class Facade>
class AgentStreamLink {
public:
    void attachStream(Stream* stream)
    {
        std::lock_guard lock(m_mutex);
        m_stream = stream;
    }
    void detachStream()
    {
        std::lock_guard lock(m_mutex);
        m_stream = nullptr;
    }
    void attachFacade(std::weak_ptr<Facade> facade)
    {
        std::lock_guard lock(m_mutex);
        m_facade = std::move(facade);
    }

    template <class Call>
    void toStream(Call call)
    {
        std::lock_guard lock(m_mutex);
        if (!m_stream)
            return;
        Stream* stream = m_stream;
        QMetaObject::invokeMethod(stream, [stream, call = std::move(call)]() mutable { call(*stream); },
                                  Qt::QueuedConnection);
    }

    // The same call to the stream of each link, for a fan-out: the links are handed to their
    // streams' threads in one posted call per thread, however many there are, so that one
    // event sent to thousands of streams wakes each thread once. Each stream takes the call in
    // order with those posted to it one by one (a thread's posted calls run in posting order),
    // and a stream that has gone by the time it runs is skipped.
    template <class Call>
    static void toStreams(const std::vector<std::shared_ptr<AgentStreamLink>>& links, const Call& call)
    {
        std::vector<std::pair<QThread*, std::vector<std::shared_ptr<AgentStreamLink>>>> byThread;
        for (const std::shared_ptr<AgentStreamLink>& link : links) {
            QThread* thread = nullptr;
            {
                std::lock_guard lock(link->m_mutex);
                if (!link->m_stream)
                    continue;
                thread = link->m_stream->thread();
            }
            auto group = std::find_if(byThread.begin(), byThread.end(),
                                      [thread](const auto& entry) { return entry.first == thread; });
            if (group == byThread.end())
                group = byThread.insert(byThread.end(), {thread, {}});
            group->second.push_back(link);
        }
        for (auto& [thread, group] : byThread) {
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread);
            if (!dispatcher) {
                for (const std::shared_ptr<AgentStreamLink>& link : group)
                    link->toStream(call);
                continue;
            }
            QMetaObject::invokeMethod(
                dispatcher,
                [group = std::move(group), call] {
                    for (const std::shared_ptr<AgentStreamLink>& link : group) {
                        Stream* stream = nullptr;
                        {
                            std::lock_guard lock(link->m_mutex);
                            stream = link->m_stream;
                        }
                        // Streams go only on this thread, so it cannot go while the call runs.
                        if (stream)
                            call(*stream);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    template <class Call>
    void toFacade(Call call)
    {
        std::weak_ptr<Facade> facade;
        {
            std::lock_guard lock(m_mutex);
            facade = m_facade;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [facade = std::move(facade), call = std::move(call)]() mutable {
                if (const std::shared_ptr<Facade> held = facade.lock())
                    call(*held);
            },
            Qt::QueuedConnection);
    }

private:
    std::mutex m_mutex;
    Stream* m_stream = nullptr;
    std::weak_ptr<Facade> m_facade;
};
