#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

// A few threads of their own, each running its event loop on the epoll dispatcher: the plain
// connections' I/O threads, and the live streams' threads, which take streams in turn (next()).
// An event fanned out to thousands of streams is written by every stream thread at once, and
// the threads that read and answer plain requests do not watch the streams' sockets too.
// Stopping the threads (destruction) ends what is still on them.
class AgentEventLoopThreads {
public:
    // At least one thread; `name` names them all. Each is running when the constructor returns.
    AgentEventLoopThreads(int count, const QString& name);
    ~AgentEventLoopThreads();
    AgentEventLoopThreads(const AgentEventLoopThreads&) = delete;
    AgentEventLoopThreads& operator=(const AgentEventLoopThreads&) = delete;

    // The thread for the next socket; any thread may ask.
    QThread* next();
    int size() const { return int(m_threads.size()); }
    QThread* at(int index) const { return m_threads[std::size_t(index)].get(); }

    // Ends every thread's loop and waits for it; further calls do nothing more.
    void stop();

    // Half the machine's cores, between one and four: writing to sockets is mostly the system's
    // work per socket, which spreads well over a few cores.
    static int standardCount();

private:
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::atomic<unsigned> m_next{0};
};
