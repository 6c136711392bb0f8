#pragma once

#include "platform/logging/AppLogger.h"
#include "transport/realtime/AgentStreamEvent.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QThread;
class QTcpSocket;
class AgentHTTPClientPresence;
class AgentSSEStream;
class AgentSSEBroadcast;
template <class Stream, class Facade>
class AgentStreamLink;

// One Server-Sent Events response on the API port, kept open for live events. It never reads
// the client's data. start() writes the fixed head and starts a heartbeat comment every 15
// seconds; every send() becomes one HTTP/1.1 chunk; close() drops what is not yet written and
// ends the connection, without a final chunk.
//
// Used on the main thread: the flags and onClose live there. The socket stays on the thread it
// was opened on (the HTTP server's) or the one given to open(), where writes go out one at a
// time, in the order they were queued. A failed write, the connection failing or the peer
// leaving closes the stream; so does a client that stops reading while more than a few MiB
// wait for it. onClose runs exactly once, at the first close, inside that close.
class AgentSSEConnection : public std::enable_shared_from_this<AgentSSEConnection> {
public:
    static constexpr std::chrono::milliseconds kHeartbeatInterval{15000};

    // Wraps an accepted socket; call on the socket's thread, then use the connection on the
    // main thread. With a thread, the socket moves there first. Nothing is written until start().
    static std::shared_ptr<AgentSSEConnection> open(QTcpSocket* socket, AppLogger logger,
                                                     std::chrono::milliseconds heartbeatInterval = kHeartbeatInterval,
                                                     QThread* thread = nullptr);
    ~AgentSSEConnection();
    AgentSSEConnection(const AgentSSEConnection&) = delete;
    AgentSSEConnection& operator=(const AgentSSEConnection&) = delete;

    // Writes the head and starts the heartbeat; does nothing when started or closed.
    void start();
    // Queues one event; dropped unless started and not closed.
    void send(const QString& event, const QByteArray& data, const std::optional<QString>& id);
    // The same for an event already framed as one chunk (AgentSSEFraming::chunk of its
    // eventBlock), so that one event's bytes are built once and shared by every stream.
    void sendFramed(const QByteArray& chunk);
    // The same chunk to each connection, as sendFramed() on each would, handed to the sockets'
    // thread in one go rather than one call per connection.
    static void sendFramed(const QByteArray& chunk, const std::vector<AgentSSEConnection*>& connections);
    // From now on every event is sealed for the device (numbered with the event's own
    // sequence), or sent plain without sealing. An event that cannot be sealed is left out.
    void setSealing(std::optional<AgentStreamSealing> sealing);
    // One event as one chunk, sealed or plain as set; a waiting event with its merge key is
    // replaced. Dropped unless started and not closed.
    void sendEvent(std::shared_ptr<const AgentStreamEvent> event);
    // The same event to each connection, handed to the sockets' threads in one go.
    static void sendEvent(const std::shared_ptr<const AgentStreamEvent>& event,
                          const std::vector<AgentSSEConnection*>& connections);
    // A replay: the events in order, as sendEvent() on each would send them, handed to the
    // socket's thread in one go (a long replay costs the calling thread one hand-over) and taken
    // whole beside the queue's bound, up to a replay's own.
    void sendEvents(std::vector<std::shared_ptr<const AgentStreamEvent>> events);
    // Closes once: pending buffers are discarded, the connection ends, onClose runs.
    void close();
    // Closes once as close() does, but what was sent before goes out first (an error that ends
    // the stream).
    void end();
    // Before start(): answers with these bytes (a whole HTTP reply) in place of the stream and
    // ends once they are out. onClose does not run.
    void refuse(const QByteArray& response);

    bool isOpen() const { return m_isOpen; }
    bool didClose() const { return m_didClose; }
    const AppLogger& logger() const { return m_logger; }
    // Whether the client is still there, for work done for it on other threads; it has left
    // as soon as its socket's thread sees the connection end, before the main side learns it.
    const std::shared_ptr<AgentHTTPClientPresence>& presence() const { return m_presence; }

    std::function<void()> onClose;

private:
    friend class AgentSSEBroadcast;
    using Link = AgentStreamLink<AgentSSEStream, AgentSSEConnection>;
    AgentSSEConnection(std::shared_ptr<Link> link, QThread* thread, AppLogger logger,
                       std::shared_ptr<AgentHTTPClientPresence> presence);

    std::shared_ptr<Link> m_link;
    // Where the socket lives; it never moves once open.
    QThread* const m_thread;
    const AppLogger m_logger;
    const std::shared_ptr<AgentHTTPClientPresence> m_presence;
    bool m_isOpen = false;
    bool m_didClose = false;
};

// The SSE connections that take every broadcast event. Each connection's stream is listed on
// its own thread, so that one event to thousands of connections costs the main thread one
// posted call per stream thread, whatever the number of connections, and each stream thread
// runs through its own list. An event reaches each connection in order with everything else
// sent to it, as sendEvent() on each would: dropped unless started and not closed.
//
// Main thread only. Connections never outlive their streams here: a stream that goes leaves
// the list of its thread.
class AgentSSEBroadcast {
public:
    AgentSSEBroadcast();
    ~AgentSSEBroadcast();
    AgentSSEBroadcast(const AgentSSEBroadcast&) = delete;
    AgentSSEBroadcast& operator=(const AgentSSEBroadcast&) = delete;

    // Adding a connection twice adds it once.
    void add(const AgentSSEConnection& connection);
    void remove(const AgentSSEConnection& connection);
    void send(const std::shared_ptr<const AgentStreamEvent>& event);

    // The streams of one thread, and the object on it that the calls are posted to.
    struct Shard;

private:
    std::shared_ptr<Shard> shardFor(QThread* thread);

    std::unordered_map<QThread*, std::shared_ptr<Shard>> m_shards;
};
