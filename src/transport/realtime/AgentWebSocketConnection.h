#pragma once

#include "platform/logging/AppLogger.h"
#include "transport/realtime/AgentRealtimePayload.h"
#include "transport/realtime/AgentStreamEvent.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QThread;
class QTcpSocket;
class AgentHTTPClientPresence;
class AgentHTTPConnectionLedger;
class AgentWebSocketStream;
template <class Stream, class Facade>
class AgentStreamLink;

// The server side of one RFC 6455 WebSocket on the API port. accept() answers the upgrade
// with the 101 handshake, after which client frames are read: they must be masked, final and
// at most 4 MiB; pings are answered with pongs, text is checked to be UTF-8, and text and
// binary messages go to onText and onData. Everything this side sends is a binary frame.
// close() sends a close frame with the code and ends the connection once it is written; frames
// queued before it are written first.
//
// Used on the main thread: the flags and callbacks live there. The socket and the frame
// parser stay on the thread it was opened on (the HTTP server's) or the one given to open(),
// where writes go out one at a time, in queue order. The connection closes itself with the code
// the protocol gives for what went wrong (1002, 1003, 1007, 1009; 1013 when its device's share of
// the server's budget for incoming bytes, or the budget, is spent; 1008 when a frame's bytes stop
// coming for the server's request deadline; 1000 when the client closes;
// 1001 when it leaves; 1011 when a write fails or the client stops reading while more than a
// few MiB wait for it), and onClose runs exactly once, at the first close, inside that close.
class AgentWebSocketConnection : public std::enable_shared_from_this<AgentWebSocketConnection> {
public:
    // Wraps an upgraded socket; call on the socket's thread, then use the connection on the
    // main thread. With a thread, the socket moves there first. Nothing is written until accept().
    // With a budget (the HTTP server's ledger), a frame being received takes its whole length
    // from the ledger's buffered request bytes, and from the share of the device named by
    // readFramesFor(), as soon as its length is in, and gives it back once the frame is read or the
    // connection ends; when it finds no room the connection closes with 1013 (try again later),
    // and a frame that gets no bytes for the ledger's request deadline closes it with 1008.
    static std::shared_ptr<AgentWebSocketConnection> open(QTcpSocket* socket, AppLogger logger,
                                                          QThread* thread = nullptr,
                                                          std::shared_ptr<AgentHTTPConnectionLedger> budget = nullptr);
    ~AgentWebSocketConnection();
    AgentWebSocketConnection(const AgentWebSocketConnection&) = delete;
    AgentWebSocketConnection& operator=(const AgentWebSocketConnection&) = delete;

    // Writes the handshake for the client's "sec-websocket-key", once. Without a budget, frames
    // are read from then on.
    void accept(const QString& key);
    // The paired device the socket was opened for, named once when it is taken over (empty: none
    // in particular). With a budget, frames are read only from then on, after the handshake:
    // until it is known whose share their room comes from, the client's bytes wait in the system.
    void readFramesFor(const QString& device);
    // One binary message; dropped unless accepted and not closed.
    void send(const QByteArray& payload);
    // The same for a message already framed (AgentWebSocketFraming::makeFrame), so that one
    // message's bytes are built once and shared by every connection.
    void sendFramed(const QByteArray& frame);
    // The same frame to each connection, as sendFramed() on each would, handed to the sockets'
    // thread in one go rather than one call per connection.
    static void sendFramed(const QByteArray& frame, const std::vector<AgentWebSocketConnection*>& connections);
    // From now on every event is sealed for the device (numbered 1, 2, ... in the order the
    // messages go out, also when sealing one fails), or sent plain without sealing.
    void setSealing(std::optional<AgentStreamSealing> sealing);
    // One event, sealed or plain as set; a waiting event with its merge key is replaced.
    void sendEvent(std::shared_ptr<const AgentStreamEvent> event);
    // A replay: events that `make` writes on the socket's thread, sent in its order ahead of
    // anything sent after this call (a long replay costs the calling thread one hand-over) and
    // taken whole beside the queue's bound, up to a replay's own.
    void sendEventsMadeOnStream(std::function<std::vector<std::shared_ptr<const AgentStreamEvent>>()> make);
    // The same event to each connection, handed to the sockets' threads in one go.
    static void sendEvent(const std::shared_ptr<const AgentStreamEvent>& event,
                          const std::vector<AgentWebSocketConnection*>& connections);
    // The value's JSON as one binary message. A value that cannot be written is logged as
    // "websocket.json-encode.failed" and nothing is sent.
    void sendJSON(const AgentRealtimePayload& value);
    // Closes once with the code (no frame when the handshake was never written); onClose runs
    // before the close frame goes out.
    void close(quint16 code);

    bool isOpen() const { return m_isOpen; }
    bool didClose() const { return m_didClose; }
    const AppLogger& logger() const { return m_logger; }
    // Whether the client is still there, for work done for it on other threads; it has left
    // as soon as its socket's thread sees the connection end, before the main side learns it.
    const std::shared_ptr<AgentHTTPClientPresence>& presence() const { return m_presence; }

    std::function<void()> onClose;
    std::function<void(const QString&)> onText;
    std::function<void(const QByteArray&)> onData;

private:
    friend class AgentWebSocketStream;
    using Link = AgentStreamLink<AgentWebSocketStream, AgentWebSocketConnection>;
    AgentWebSocketConnection(std::shared_ptr<Link> link, AppLogger logger,
                             std::shared_ptr<AgentHTTPClientPresence> presence);
    void markClosed();
    // The links of those of `connections` still open.
    static std::vector<std::shared_ptr<Link>> openLinks(const std::vector<AgentWebSocketConnection*>& connections);

    std::shared_ptr<Link> m_link;
    const AppLogger m_logger;
    const std::shared_ptr<AgentHTTPClientPresence> m_presence;
    bool m_isOpen = false;
    bool m_didClose = false;
};
