#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>

// Whether the client of one plain request is still there to take its reply. Made by the
// request's connection, carried with the request to the application, and shared with whatever
// works on the reply, on any thread: work for a client that has left need not start, and work
// under way may stop at its next step.
//
// A connection awaiting its reply is, as a rule, not watched (most replies come at once, and a
// watch costs the I/O thread a call per request); work that may take long asks for the watch
// with watchForLeaving(), so that a client that resets or fails is seen, and its connection
// released, as soon as it goes. A client that only ends its sending side has not left: it may
// still read its reply.
class AgentHTTPClientPresence {
public:
    // Any thread.
    bool hasLeft() const { return m_left.load(std::memory_order_acquire); }

    // Any thread; at most one watch is asked for, however often this is called.
    void watchForLeaving()
    {
        std::lock_guard lock(m_mutex);
        if (m_watchAsked || !m_receiver)
            return;
        m_watchAsked = true;
        QMetaObject::invokeMethod(m_receiver, m_watch, Qt::QueuedConnection);
    }

    // The connection's side, on its thread. `receiver` lives on that thread and outlives the
    // connection; `watch` runs there and starts the watch when the connection still awaits its
    // reply.
    void setWatch(QObject* receiver, std::function<void()> watch)
    {
        std::lock_guard lock(m_mutex);
        m_receiver = receiver;
        m_watch = std::move(watch);
    }
    // The connection is gone: `left` when its reply was still awaited. No watch is asked for
    // from now on.
    void connectionEnded(bool left)
    {
        std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
        m_watch = nullptr;
        if (left)
            m_left.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> m_left{false};
    std::mutex m_mutex;
    QObject* m_receiver = nullptr;
    std::function<void()> m_watch;
    bool m_watchAsked = false;
};
