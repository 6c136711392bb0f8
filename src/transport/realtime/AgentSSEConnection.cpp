#include "transport/realtime/AgentSSEConnection.h"

#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentStreamLink.h"
#include "transport/realtime/AgentStreamSocket.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

// The socket side of an SSE connection, on the socket's thread.
class AgentSSEStream final : public AgentStreamSocket {
public:
    using Link = AgentStreamLink<AgentSSEStream, AgentSSEConnection>;

    AgentSSEStream(QTcpSocket* socket, AppLogger logger, std::chrono::milliseconds heartbeatInterval,
                   std::shared_ptr<Link> link)
        : AgentStreamSocket(socket, std::move(logger)), m_link(std::move(link))
    {
        m_link->attachStream(this);
        m_heartbeat.setSingleShot(true);
        m_heartbeat.setInterval(heartbeatInterval);
        QObject::connect(&m_heartbeat, &QTimer::timeout, this, [this] { sendHeartbeat(); });
    }

    ~AgentSSEStream() override { m_link->detachStream(); }

    void start()
    {
        if (m_closed)
            return;
        write(AgentSSEFraming::responseHead());
        m_heartbeat.start();
        startReading();
    }

    void send(const QByteArray& chunk)
    {
        if (!m_closed)
            write(chunk);
    }

    void setSealing(std::optional<AgentStreamSealing> sealing) { m_sealing = std::move(sealing); }

    void sendEvent(std::shared_ptr<const AgentStreamEvent> event)
    {
        if (!m_closed)
            enqueueEvent(std::move(event));
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_heartbeat.stop();
        dropPending();
        endConnection();
    }

    void dispose()
    {
        close();
        release(true);
    }

private:
    void write(const QByteArray& bytes) { enqueue(bytes); }

    void writeFailed(const QString& error) override
    {
        if (m_closed)
            return;
        logger().error("sse.send.failed", {{"error", error}});
        closeFromStream();
    }

    void sendHeartbeat()
    {
        if (m_closed)
            return;
        write(AgentSSEFraming::heartbeatChunk());
        m_heartbeat.start();
    }

    void closeFromStream()
    {
        if (m_closed)
            return;
        close();
        m_link->toFacade([](AgentSSEConnection& connection) { connection.close(); });
    }

    void received(const QByteArray&) override {}

    void ended(const std::optional<QString>& error) override
    {
        if (m_closed)
            return;
        if (error)
            logger().error("sse.connection.failed", {{"error", *error}});
        closeFromStream();
    }

    std::optional<QByteArray> render(const AgentStreamEvent& event) override
    {
        if (!m_sealing)
            return event.sseChunk();
        const std::optional<QByteArray>& json = event.json();
        if (!json || !m_sealing->seal)
            return std::nullopt;
        const EnvelopeMetadata metadata{m_sealing->deviceID, QStringLiteral("sse"), event.sequence(),
                                        QStringLiteral("SSE"), m_sealing->path, event.type()};
        try {
            const QByteArray message = AgentEncryptedWebSocketMessage::sealedJSON(
                event.type(), event.sequence(), m_sealing->seal(*json, metadata, m_sealing->key));
            return AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(event.type(), message, event.eventID()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void overflowed() override
    {
        if (m_closed)
            return;
        logger().error("sse.send.failed", {{"error", QStringLiteral("the client stopped reading")}});
        m_closed = true;
        m_heartbeat.stop();
        // A client that stopped reading would hold an orderly end back for ever.
        abortConnection();
        m_link->toFacade([](AgentSSEConnection& connection) { connection.close(); });
    }

    std::shared_ptr<Link> m_link;
    std::optional<AgentStreamSealing> m_sealing;
    QTimer m_heartbeat{this};
    bool m_closed = false;
};

std::shared_ptr<AgentSSEConnection> AgentSSEConnection::open(QTcpSocket* socket, AppLogger logger,
                                                             std::chrono::milliseconds heartbeatInterval,
                                                             QThread* thread)
{
    auto link = std::make_shared<Link>();
    auto* stream = new AgentSSEStream(socket, logger, heartbeatInterval, link);
    if (thread)
        stream->moveTo(thread);
    std::shared_ptr<AgentSSEConnection> connection(new AgentSSEConnection(link, std::move(logger)));
    link->attachFacade(connection);
    return connection;
}

AgentSSEConnection::AgentSSEConnection(std::shared_ptr<Link> link, AppLogger logger)
    : m_link(std::move(link)), m_logger(std::move(logger))
{
}

AgentSSEConnection::~AgentSSEConnection()
{
    m_link->toStream([](AgentSSEStream& stream) { stream.dispose(); });
}

void AgentSSEConnection::start()
{
    if (m_isOpen || m_didClose)
        return;
    m_isOpen = true;
    m_link->toStream([](AgentSSEStream& stream) { stream.start(); });
}

void AgentSSEConnection::send(const QString& event, const QByteArray& data, const std::optional<QString>& id)
{
    if (!m_isOpen || m_didClose)
        return;
    sendFramed(AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(event, data, id)));
}

void AgentSSEConnection::sendFramed(const QByteArray& chunk)
{
    if (!m_isOpen || m_didClose)
        return;
    m_link->toStream([chunk](AgentSSEStream& stream) { stream.send(chunk); });
}

void AgentSSEConnection::sendFramed(const QByteArray& chunk, const std::vector<AgentSSEConnection*>& connections)
{
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(connections.size());
    for (const AgentSSEConnection* connection : connections) {
        if (connection->m_isOpen && !connection->m_didClose)
            links.push_back(connection->m_link);
    }
    Link::toStreams(links, [chunk](AgentSSEStream& stream) { stream.send(chunk); });
}

void AgentSSEConnection::setSealing(std::optional<AgentStreamSealing> sealing)
{
    m_link->toStream([sealing = std::move(sealing)](AgentSSEStream& stream) mutable {
        stream.setSealing(std::move(sealing));
    });
}

void AgentSSEConnection::sendEvent(std::shared_ptr<const AgentStreamEvent> event)
{
    if (!m_isOpen || m_didClose)
        return;
    const QString mergeKey = event->mergeKey();
    m_link->toStream([event = std::move(event)](AgentSSEStream& stream) mutable { stream.sendEvent(std::move(event)); },
                     mergeKey);
}

void AgentSSEConnection::sendEvent(const std::shared_ptr<const AgentStreamEvent>& event,
                                   const std::vector<AgentSSEConnection*>& connections)
{
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(connections.size());
    for (const AgentSSEConnection* connection : connections) {
        if (connection->m_isOpen && !connection->m_didClose)
            links.push_back(connection->m_link);
    }
    Link::toStreams(links, [event](AgentSSEStream& stream) { stream.sendEvent(event); }, event->mergeKey());
}

void AgentSSEConnection::close()
{
    if (m_didClose)
        return;
    m_didClose = true;
    m_link->toStream([](AgentSSEStream& stream) { stream.close(); });
    // onClose may drop the last other holder of this connection.
    const std::shared_ptr<AgentSSEConnection> self = weak_from_this().lock();
    if (std::function<void()> callback = std::exchange(onClose, nullptr))
        callback();
}
