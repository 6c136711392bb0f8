#include "transport/realtime/AgentWebSocketConnection.h"

#include "core/json/JSONWriter.h"
#include "platform/AgentError.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/realtime/AgentStreamLink.h"
#include "transport/realtime/AgentStreamSocket.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QStringDecoder>
#include <QTcpSocket>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>

namespace Framing = AgentWebSocketFraming;

// The socket side of a WebSocket, on the socket's thread: frame parsing, pongs and the write
// queue.
class AgentWebSocketStream final : public AgentStreamSocket {
public:
    using Link = AgentStreamLink<AgentWebSocketStream, AgentWebSocketConnection>;

    AgentWebSocketStream(QTcpSocket* socket, AppLogger logger, std::shared_ptr<Link> link,
                         std::shared_ptr<AgentHTTPConnectionLedger> budget)
        : AgentStreamSocket(socket, std::move(logger)),
          m_link(std::move(link)),
          m_budget(std::move(budget)),
          m_stallDeadline(m_budget ? m_budget->limits().requestDeadline : std::chrono::milliseconds::zero())
    {
        m_link->attachStream(this);
    }

    ~AgentWebSocketStream() override
    {
        m_link->detachStream();
        // Freed before it is given back, so that memory given back then includes it.
        m_buffer = QByteArray();
        releaseBuffer(0);
    }

    void accept(const QByteArray& key)
    {
        if (m_open || m_closing)
            return;
        m_open = true;
        enqueue(Framing::handshakeResponse(key), [this](const std::optional<QString>& error) {
            if (error) {
                logger().error("websocket.handshake.failed", {{"error", *error}});
                closeFromStream(Framing::normalClosure);
                return;
            }
            m_handshakeWritten = true;
            startReadingWhenOwned();
        });
    }

    void readFramesFor(const QString& device)
    {
        // Named once, so that what a frame holds goes back to the share it was taken from.
        if (m_device)
            return;
        m_device = device;
        startReadingWhenOwned();
    }

    void sendFrame(const QByteArray& frame)
    {
        // A message the main side sent before it learnt that this side closed.
        if (!m_closing)
            enqueue(frame);
    }

    void setSealing(std::optional<AgentStreamSealing> sealing)
    {
        m_sealing = std::move(sealing);
        m_sequence = 0;
    }

    void sendEvent(std::shared_ptr<const AgentStreamEvent> event)
    {
        if (!m_closing)
            enqueueEvent(std::move(event));
    }

    void sendReplay(std::vector<std::shared_ptr<const AgentStreamEvent>> events)
    {
        if (!m_closing)
            enqueueReplay(std::move(events));
    }

    void close(quint16 code)
    {
        if (m_closing)
            return;
        m_closing = true;
        stopReceiving();
        if (!m_open) {
            abortConnection();
            return;
        }
        // Written after every frame queued before it; the connection ends once it is out.
        endConnectionAfter(Framing::closeFrame(code));
    }

    void dispose() { release(m_closing); }

private:
    void writeFailed(const QString& error) override
    {
        logger().error("websocket.send.failed", {{"error", error}});
        closeFromStream(Framing::internalError);
    }

    void closeFromStream(quint16 code)
    {
        if (m_closing)
            return;
        close(code);
        m_link->toFacade([](AgentWebSocketConnection& connection) { connection.markClosed(); });
    }

    // Frames are read once the handshake is out and, when they take room from the budget, once
    // it is known whose room they take (readFramesFor()); until then the client's bytes wait in
    // the system, holding none of the server's memory.
    void startReadingWhenOwned()
    {
        if (m_handshakeWritten && !m_closing && (!m_budget || m_device))
            startReading();
    }

    void received(const QByteArray& bytes) override
    {
        if (m_closing)
            return;
        // Within the room the frame took once its length was in, or, before that, as it comes.
        if (!holdBuffer(m_buffer.size() + bytes.size()))
            return;
        m_buffer += bytes;
        Framing::Parsed parsed;
        while (!m_closing) {
            parsed = Framing::takeFrame(m_buffer);
            if (parsed.kind == Framing::Parsed::Kind::incomplete)
                break;
            if (parsed.kind == Framing::Parsed::Kind::violation) {
                closeFromStream(parsed.closeCode);
                break;
            }
            m_buffer.remove(0, parsed.consumed);
            dispatch(parsed.opcode, parsed.payload);
        }
        if (m_closing)
            return;
        // A frame whose length is in takes its whole room at once, as a body does once its head
        // is judged: a frame read at all is read to its end, and one that finds no room is
        // refused before the rest of it comes. What a frame took is given back once it is out of
        // the buffer.
        const qsizetype room = std::max(m_buffer.size(), parsed.frameBytes);
        if (!holdBuffer(room))
            return;
        releaseBuffer(room);
        if (m_buffer.isEmpty()) {
            m_buffer = QByteArray();
        } else {
            if (m_buffer.capacity() > 2 * room)
                m_buffer.squeeze();
            // The rest of the frame goes in without a copy, and the memory held is what is counted.
            m_buffer.reserve(room);
        }
        watchUnfinishedFrame();
    }

    // The incoming buffer's room counts against the server's budget of buffered request bytes,
    // and against the share of the device the socket was opened for, as that device's request
    // bodies being read do: a frame of up to 4 MiB on each of many sockets is memory too, and one
    // device's sockets must leave room for the others' bodies and frames. Grows the room held to
    // `needed`; when the share or the budget has no more just now, closes with 1013 (try again
    // later): this client may come back, and every other device's bytes still find room.
    bool holdBuffer(qsizetype needed)
    {
        if (needed <= m_granted || !m_budget)
            return true;
        if (!m_budget->reserveRequestBytes(needed - m_granted, AgentHTTPConnectionLedger::Share::vouched,
                                           m_device.value_or(QString()))) {
            logger().error("websocket.receive.over-budget", {{"buffered", needed}});
            closeFromStream(Framing::tryAgainLater);
            return false;
        }
        m_granted = needed;
        return true;
    }

    void releaseBuffer(qsizetype kept)
    {
        if (m_budget && m_granted > kept)
            m_budget->releaseRequestBytes(m_granted - kept, AgentHTTPConnectionLedger::Share::vouched,
                                          m_device.value_or(QString()));
        m_granted = std::min(m_granted, kept);
    }

    // A frame begun must keep coming, however slowly: one whose bytes stop for the server's
    // request deadline would otherwise hold its room for as long as its client likes.
    void watchUnfinishedFrame()
    {
        if (m_closing || m_buffer.isEmpty() || m_stallDeadline <= std::chrono::milliseconds::zero())
            return;
        m_lastArrival = std::chrono::steady_clock::now();
        // One timer for the frame rather than one per piece: when it comes early (bytes came
        // meanwhile), it is set again for what is left of the deadline.
        if (!m_stallCheck)
            m_stallCheck = startTimer(m_stallDeadline);
    }

    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != m_stallCheck) {
            AgentStreamSocket::timerEvent(event);
            return;
        }
        killTimer(std::exchange(m_stallCheck, 0));
        if (m_closing || m_buffer.isEmpty())
            return;
        const auto now = std::chrono::steady_clock::now();
        // Bytes that have arrived count however late this thread comes to them: only the client's
        // silence is held against it, never the server's own delay.
        if (inputWaiting())
            m_lastArrival = now;
        const auto quiet = now - m_lastArrival;
        if (quiet < m_stallDeadline) {
            m_stallCheck = startTimer(std::chrono::ceil<std::chrono::milliseconds>(m_stallDeadline - quiet));
            return;
        }
        logger().error("websocket.receive.stalled", {{"buffered", m_buffer.size()}});
        closeFromStream(Framing::policyViolation);
    }

    // Nothing more is read once the connection ends: what a frame held goes back at once, not
    // when the socket is gone.
    void stopReceiving()
    {
        if (m_stallCheck)
            killTimer(std::exchange(m_stallCheck, 0));
        m_buffer = QByteArray();
        releaseBuffer(0);
    }

    void dispatch(quint8 opcode, const QByteArray& payload)
    {
        if (const quint16 code = Framing::closeCodeForOpcode(opcode)) {
            closeFromStream(code);
            return;
        }
        switch (opcode) {
        case Framing::text: {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder(payload);
            if (decoder.hasError()) {
                closeFromStream(Framing::invalidPayload);
                return;
            }
            m_link->toFacade([text = std::move(text)](AgentWebSocketConnection& connection) {
                if (connection.onText && !connection.m_didClose)
                    connection.onText(text);
            });
            return;
        }
        case Framing::binary:
            m_link->toFacade([payload](AgentWebSocketConnection& connection) {
                if (connection.onData && !connection.m_didClose)
                    connection.onData(payload);
            });
            return;
        case Framing::close:
            closeFromStream(Framing::normalClosure);
            return;
        case Framing::ping:
            enqueue(Framing::makeFrame(Framing::pong, payload));
            return;
        default: // pong
            return;
        }
    }

    void ended(const std::optional<QString>&) override { closeFromStream(Framing::goingAway); }

    std::optional<QByteArray> render(const AgentStreamEvent& event) override
    {
        if (!m_sealing) {
            if (!event.webSocketFrame())
                logger().error("websocket.json-encode.failed");
            return event.webSocketFrame();
        }
        // The number is used up even when sealing fails, so the phone sees the gap.
        const quint64 sequence = ++m_sequence;
        const EnvelopeMetadata metadata{m_sealing->deviceID, QStringLiteral("ws"), sequence, QStringLiteral("WS"),
                                        m_sealing->path, event.type()};
        try {
            const std::optional<QByteArray>& json = event.json();
            if (!json)
                throw AgentError(QStringLiteral("the payload cannot be written"));
            if (!m_sealing->seal)
                throw AgentError(QStringLiteral("no sealing installed"));
            return Framing::makeFrame(Framing::binary,
                                      AgentEncryptedWebSocketMessage::sealedJSON(
                                          event.type(), sequence, m_sealing->seal(*json, metadata, m_sealing->key)));
        } catch (const std::exception&) {
            m_realtimeLogger.error("realtime.encrypt.failed", {{"stream", m_sealing->stream}, {"owner", m_sealing->owner}});
            return std::nullopt;
        }
    }

    void overflowed() override
    {
        if (m_closing)
            return;
        logger().error("websocket.send.failed", {{"error", QStringLiteral("the client stopped reading")}});
        m_closing = true;
        stopReceiving();
        // What waits is dropped; the close frame follows what is already on its way, and the
        // system delivers both to the client when it reads again.
        endConnectionInSystem(Framing::closeFrame(Framing::internalError));
        m_link->toFacade([](AgentWebSocketConnection& connection) { connection.markClosed(); });
    }

    std::shared_ptr<Link> m_link;
    const std::shared_ptr<AgentHTTPConnectionLedger> m_budget;
    // How long an unfinished frame may go without bytes; none without a budget.
    const std::chrono::milliseconds m_stallDeadline;
    // The device whose share the incoming buffer takes its room from (empty: the budget's only),
    // once named.
    std::optional<QString> m_device;
    // What the budget has granted the incoming buffer.
    qsizetype m_granted = 0;
    // While a frame is unfinished: when its last bytes came, and the timer that looks.
    std::chrono::steady_clock::time_point m_lastArrival;
    int m_stallCheck = 0;
    const AppLogger m_realtimeLogger{QStringLiteral("Realtime")};
    std::optional<AgentStreamSealing> m_sealing;
    quint64 m_sequence = 0;
    QByteArray m_buffer;
    bool m_open = false;
    bool m_handshakeWritten = false;
    bool m_closing = false;
};

std::shared_ptr<AgentWebSocketConnection> AgentWebSocketConnection::open(
    QTcpSocket* socket, AppLogger logger, QThread* thread, std::shared_ptr<AgentHTTPConnectionLedger> budget)
{
    auto link = std::make_shared<Link>();
    auto* stream = new AgentWebSocketStream(socket, logger, link, std::move(budget));
    std::shared_ptr<AgentHTTPClientPresence> presence = stream->presence();
    if (thread)
        stream->moveTo(thread);
    std::shared_ptr<AgentWebSocketConnection> connection(
        new AgentWebSocketConnection(link, std::move(logger), std::move(presence)));
    link->attachFacade(connection);
    return connection;
}

AgentWebSocketConnection::AgentWebSocketConnection(std::shared_ptr<Link> link, AppLogger logger,
                                                   std::shared_ptr<AgentHTTPClientPresence> presence)
    : m_link(std::move(link)), m_logger(std::move(logger)), m_presence(std::move(presence))
{
}

AgentWebSocketConnection::~AgentWebSocketConnection()
{
    m_link->toStream([](AgentWebSocketStream& stream) { stream.dispose(); });
}

void AgentWebSocketConnection::accept(const QString& key)
{
    if (m_isOpen || m_didClose)
        return;
    m_isOpen = true;
    m_link->toStream([key = key.toUtf8()](AgentWebSocketStream& stream) { stream.accept(key); });
}

void AgentWebSocketConnection::readFramesFor(const QString& device)
{
    m_link->toStream([device](AgentWebSocketStream& stream) { stream.readFramesFor(device); });
}

void AgentWebSocketConnection::send(const QByteArray& payload)
{
    if (!m_isOpen || m_didClose)
        return;
    sendFramed(Framing::makeFrame(Framing::binary, payload));
}

void AgentWebSocketConnection::sendFramed(const QByteArray& frame)
{
    if (!m_isOpen || m_didClose)
        return;
    m_link->toStream([frame](AgentWebSocketStream& stream) { stream.sendFrame(frame); });
}

std::vector<std::shared_ptr<AgentWebSocketConnection::Link>>
AgentWebSocketConnection::openLinks(const std::vector<AgentWebSocketConnection*>& connections)
{
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(connections.size());
    for (const AgentWebSocketConnection* connection : connections) {
        if (connection->m_isOpen && !connection->m_didClose)
            links.push_back(connection->m_link);
    }
    return links;
}

void AgentWebSocketConnection::sendFramed(const QByteArray& frame,
                                          const std::vector<AgentWebSocketConnection*>& connections)
{
    const std::vector<std::shared_ptr<Link>> links = openLinks(connections);
    Link::toStreams(links, [frame](AgentWebSocketStream& stream) { stream.sendFrame(frame); });
}

void AgentWebSocketConnection::setSealing(std::optional<AgentStreamSealing> sealing)
{
    m_link->toStream([sealing = std::move(sealing)](AgentWebSocketStream& stream) mutable {
        stream.setSealing(std::move(sealing));
    });
}

void AgentWebSocketConnection::sendEvent(std::shared_ptr<const AgentStreamEvent> event)
{
    if (!m_isOpen || m_didClose)
        return;
    const QString mergeKey = event->handOverKey();
    m_link->toStream([event = std::move(event)](AgentWebSocketStream& stream) mutable { stream.sendEvent(std::move(event)); },
                     mergeKey);
}

void AgentWebSocketConnection::sendEventsMadeOnStream(
    std::function<std::vector<std::shared_ptr<const AgentStreamEvent>>()> make)
{
    if (!m_isOpen || m_didClose)
        return;
    m_link->toStream([make = std::move(make)](AgentWebSocketStream& stream) { stream.sendReplay(make()); });
}

void AgentWebSocketConnection::sendEvent(const std::shared_ptr<const AgentStreamEvent>& event,
                                         const std::vector<AgentWebSocketConnection*>& connections)
{
    const std::vector<std::shared_ptr<Link>> links = openLinks(connections);
    Link::toStreams(links, [event](AgentWebSocketStream& stream) { stream.sendEvent(event); }, event->handOverKey());
}

void AgentWebSocketConnection::sendJSON(const AgentRealtimePayload& value)
{
    QByteArray bytes;
    try {
        bytes = value.encode();
    } catch (const JSONWriteError&) {
        m_logger.error("websocket.json-encode.failed");
        return;
    }
    send(bytes);
}

void AgentWebSocketConnection::close(quint16 code)
{
    if (m_didClose)
        return;
    m_didClose = true;
    m_link->toStream([code](AgentWebSocketStream& stream) { stream.close(code); });
    // onClose may drop the last other holder of this connection.
    const std::shared_ptr<AgentWebSocketConnection> self = weak_from_this().lock();
    if (std::function<void()> callback = std::exchange(onClose, nullptr))
        callback();
}

void AgentWebSocketConnection::markClosed()
{
    // The socket side closed with its own code already; the close() it gets is ignored there.
    close(Framing::goingAway);
}
