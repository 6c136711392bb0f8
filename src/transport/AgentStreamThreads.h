#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

// A few threads of their own for the sockets of live streams, each running its event loop.
// Streams are spread over them in turn: an event fanned out to thousands of streams is written
// by every thread at once, and the threads that read and answer plain requests do not watch
// the streams' sockets too. Ending the threads (destruction) ends the streams still on them.
class AgentStreamThreads {
public:
    // At least one thread; `name` names them all.
    AgentStreamThreads(int count, const QString& name);
    ~AgentStreamThreads();
    AgentStreamThreads(const AgentStreamThreads&) = delete;
    AgentStreamThreads& operator=(const AgentStreamThreads&) = delete;

    // The thread for the next stream; any thread may ask.
    QThread* next();

    // Half the machine's cores, between one and four: writing a fan-out is mostly the system's
    // work per socket, which spreads well over a few cores.
    static int standardCount();

private:
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::atomic<unsigned> m_next{0};
};
