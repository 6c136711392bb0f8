#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>
#include <mutex>

// Joins the two halves of one live stream: the socket side (`Stream`, a QObject on the HTTP
// server's thread, where the socket lives) and the main-thread side (`Facade`, what the hub and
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
