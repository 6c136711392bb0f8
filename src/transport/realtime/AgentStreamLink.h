#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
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
//
// A call given a merge key stands for the newest state of something (a streamed reply): when a
// newer call with the same key is posted before the stream thread has run the older one, the
// older one is skipped. So a stream thread that falls behind the main thread runs the newest
// state once rather than every step to it, while one that keeps up runs every call. Calls keep
// their order: the newer one runs where it was posted, behind everything posted before it.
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
    void toStream(Call call, const QString& mergeKey = {})
    {
        std::lock_guard lock(m_mutex);
        if (!m_stream)
            return;
        Stream* stream = m_stream;
        if (mergeKey.isEmpty()) {
            QMetaObject::invokeMethod(stream, [stream, call = std::move(call)]() mutable { call(*stream); },
                                      Qt::QueuedConnection);
            return;
        }
        const quint64 number = markNewest(mergeKey);
        QMetaObject::invokeMethod(
            stream,
            // The stream holds its link, so the link is there whenever the call runs.
            [this, stream, call = std::move(call), mergeKey, number]() mutable {
                if (takeNewest(mergeKey, number))
                    call(*stream);
            },
            Qt::QueuedConnection);
    }

    // The same call to the stream of each link, for a fan-out: the links are handed to their
    // streams' threads in one posted call per thread, however many there are, so that one
    // event sent to thousands of streams wakes each thread once. Each stream takes the call in
    // order with those posted to it one by one (a thread's posted calls run in posting order),
    // and a stream that has gone by the time it runs is skipped.
    template <class Call>
    static void toStreams(const std::vector<std::shared_ptr<AgentStreamLink>>& links, const Call& call,
                          const QString& mergeKey = {})
    {
        struct Posted {
            std::shared_ptr<AgentStreamLink> link;
            quint64 number = 0;
        };
        std::vector<std::pair<QThread*, std::vector<Posted>>> byThread;
        for (const std::shared_ptr<AgentStreamLink>& link : links) {
            QThread* thread = nullptr;
            quint64 number = 0;
            {
                std::lock_guard lock(link->m_mutex);
                if (!link->m_stream)
                    continue;
                thread = link->m_stream->thread();
                if (!mergeKey.isEmpty())
                    number = link->markNewest(mergeKey);
            }
            auto group = std::find_if(byThread.begin(), byThread.end(),
                                      [thread](const auto& entry) { return entry.first == thread; });
            if (group == byThread.end())
                group = byThread.insert(byThread.end(), {thread, {}});
            group->second.push_back({link, number});
        }
        for (auto& [thread, group] : byThread) {
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread);
            if (!dispatcher) {
                for (const Posted& posted : group)
                    posted.link->toStream(call, mergeKey);
                continue;
            }
            QMetaObject::invokeMethod(
                dispatcher,
                [group = std::move(group), call, mergeKey] {
                    for (const Posted& posted : group) {
                        Stream* stream = nullptr;
                        {
                            std::lock_guard lock(posted.link->m_mutex);
                            stream = posted.link->m_stream;
                            if (stream && !mergeKey.isEmpty() && !posted.link->takeNewestLocked(mergeKey, posted.number))
                                stream = nullptr;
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
    // Under the lock: numbers the newest call posted with the key.
    quint64 markNewest(const QString& mergeKey)
    {
        const quint64 number = ++m_posted;
        m_newest.insert_or_assign(mergeKey, number);
        return number;
    }
    // Under the lock: whether the call numbered so is still the newest with its key; the key is
    // forgotten once its newest call runs, so only keys with a call on its way are held.
    bool takeNewestLocked(const QString& mergeKey, quint64 number)
    {
        const auto found = m_newest.find(mergeKey);
        if (found == m_newest.end() || found->second != number)
            return false;
        m_newest.erase(found);
        return true;
    }
    bool takeNewest(const QString& mergeKey, quint64 number)
    {
        std::lock_guard lock(m_mutex);
        return takeNewestLocked(mergeKey, number);
    }

    std::mutex m_mutex;
    Stream* m_stream = nullptr;
    std::weak_ptr<Facade> m_facade;
    quint64 m_posted = 0;
    std::unordered_map<QString, quint64> m_newest;
};
