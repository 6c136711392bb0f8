#include "transport/AgentHTTPListener.h"

#include "platform/TCPSocketControl.h"
#include "transport/AgentHTTPConnection.h"
#include "transport/AgentHTTPDispatch.h"
#include "transport/AgentHTTPRequestParser.h"
#include "transport/AgentHTTPStreamOpener.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace {

// One key per client machine, whether it came over IPv4 or as an IPv4-mapped IPv6 address.
QHostAddress clientKey(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

} // namespace

AgentHTTPListener::AgentHTTPListener(AppLogger logger)
    : m_logger(std::move(logger)), m_deadlineTimer(new QTimer(this)), m_acceptPauseTimer(new QTimer(this))
{
    m_deadlineTimer->setSingleShot(true);
    m_deadlineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_deadlineTimer, &QTimer::timeout, this, &AgentHTTPListener::expireRequests);
    m_parsePool.setMaxThreadCount(2);
    m_acceptPauseTimer->setSingleShot(true);
    connect(m_acceptPauseTimer, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

AgentHTTPListener::~AgentHTTPListener()
{
    close();
    m_parsePool.waitForDone();
}

std::optional<QString> AgentHTTPListener::listen(quint16 port, quint64 generation, Streams streams,
                                                 AgentHTTPConnectionLimits limits)
{
    close();
    m_generation = generation;
    m_streams = std::move(streams);
    m_limits = limits;
    auto* server = new QTcpServer(this);
    // One request per connection makes clients connect in bursts; a short queue would drop
    // their handshakes and leave them to retry a second later.
    server->setListenBacklogSize(TCPSocketControl::maximumListenBacklog());
    if (!server->listen(QHostAddress::Any, port)) {
        const QString error = server->errorString();
        delete server;
        return error;
    }
    m_server = server;
    m_boundPort = server->serverPort();
    // Connections are taken from the queue here rather than by QTcpServer, which on running
    // out of descriptors would try again at once, and again, for as long as they stay short.
    server->pauseAccepting();
    m_acceptNotifier = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, server);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &AgentHTTPListener::acceptPending);
    m_acceptNotifier->setEnabled(true);
    emit ready(generation);
    return std::nullopt;
}

void AgentHTTPListener::close()
{
    m_acceptPauseTimer->stop();
    // Gone before its descriptor is closed.
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    // Cancelling removes each connection from the map, so walk a copy.
    std::vector<AgentHTTPConnection*> connections;
    connections.reserve(m_connections.size());
    for (const auto& [id, connection] : m_connections)
        connections.push_back(connection);
    for (AgentHTTPConnection* connection : connections)
        connection->cancel();
    m_deadlines.clear();
    m_deadlineTimer->stop();
}

// Takes every connection that is ready on each wake-up. A connection over a cap is closed
// straight away, so its client learns at once instead of waiting on a server that will not
// read it.
void AgentHTTPListener::acceptPending()
{
    while (m_server) {
        const TCPSocketControl::Accepted accepted = TCPSocketControl::acceptConnection(m_server->socketDescriptor());
        switch (accepted.outcome) {
        case TCPSocketControl::Accepted::Outcome::NoneWaiting:
            return;
        case TCPSocketControl::Accepted::Outcome::OutOfResources:
            pauseAccepting(accepted.errorText);
            return;
        case TCPSocketControl::Accepted::Outcome::Failed: {
            // The listener is down until started again.
            const quint64 generation = m_generation;
            close();
            emit failed(generation, accepted.errorText);
            return;
        }
        case TCPSocketControl::Accepted::Outcome::Connection:
            break;
        }
        m_acceptPaused = false;

        const QHostAddress client = clientKey(accepted.peer);
        const auto counted = m_connectionsPerAddress.constFind(client);
        const std::size_t fromClient = counted == m_connectionsPerAddress.cend() ? 0 : counted.value();
        if (m_connections.size() >= m_limits.maxConnections || fromClient >= m_limits.maxConnectionsPerAddress) {
            TCPSocketControl::closeDescriptor(accepted.descriptor);
            continue;
        }
        auto* socket = new QTcpSocket();
        if (!socket->setSocketDescriptor(accepted.descriptor)) {
            delete socket;
            TCPSocketControl::closeDescriptor(accepted.descriptor);
            continue;
        }
        m_connectionsPerAddress[client] = fromClient + 1;
        const quint64 id = m_nextConnectionID++;
        auto* connection = new AgentHTTPConnection(id, socket, *this, m_logger);
        connection->setClientKey(client);
        m_connections.emplace(id, connection);
        const bool wasEmpty = m_deadlines.empty();
        // Most connections end long before their deadline comes up; under a steady stream of
        // requests their entries are dropped in passes, each paid for by the accepts since the
        // last, so the queue stays in proportion to the connections open.
        if (m_deadlines.size() >= 2 * m_connections.size() + 1024)
            std::erase_if(m_deadlines, [this](const auto& entry) { return !m_connections.contains(entry.second); });
        m_deadlines.emplace_back(Clock::now() + m_limits.requestDeadline, id);
        if (wasEmpty)
            scheduleDeadlineCheck();
        connection->beginReading();
    }
}

// Out of descriptors (or kernel memory): the connection stays queued and the listener
// readable, so trying again at once would only spin. Accepting rests, by which time
// connections may have ended.
void AgentHTTPListener::pauseAccepting(const QString& errorText)
{
    if (!m_acceptNotifier)
        return;
    m_acceptNotifier->setEnabled(false);
    // One line for a run of pauses with no connection taken in between.
    if (!m_acceptPaused)
        m_logger.error(QStringLiteral("http.accept.paused error=") + errorText);
    m_acceptPaused = true;
    m_acceptPauseTimer->start(m_limits.acceptPause);
}

void AgentHTTPListener::scheduleDeadlineCheck()
{
    if (m_deadlines.empty()) {
        m_deadlineTimer->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_deadlines.front().first - Clock::now());
    m_deadlineTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void AgentHTTPListener::expireRequests()
{
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
        const quint64 id = m_deadlines.front().second;
        m_deadlines.pop_front();
        const auto found = m_connections.find(id);
        if (found != m_connections.end())
            found->second->expireRequest();
    }
    scheduleDeadlineCheck();
}

bool AgentHTTPListener::reserveRequestBytes(qsizetype bytes)
{
    if (bytes > m_limits.bufferedRequestBytes - m_bufferedBytes)
        return false;
    m_bufferedBytes += bytes;
    return true;
}

void AgentHTTPListener::releaseRequestBytes(qsizetype bytes)
{
    m_bufferedBytes -= bytes;
}

void AgentHTTPListener::dispatch(AgentHTTPConnection& connection, AgentHTTPRequest request)
{
    switch (dispatchFor(request, m_streams.servesEventStreams, m_streams.servesWebSockets)) {
    case AgentHTTPDispatch::Plain:
        emit requestReady(m_generation, connection.id(), request);
        break;
    case AgentHTTPDispatch::InvalidUpgrade:
        connection.send(AgentHTTPResponse::text(QStringLiteral("Invalid WebSocket upgrade request"), 400));
        break;
    case AgentHTTPDispatch::EventStream:
        m_streams.opener->openEventStream(connection.takeSocket(), std::move(request), m_logger);
        break;
    case AgentHTTPDispatch::WebSocket:
        m_streams.opener->openWebSocket(connection.takeSocket(), std::move(request), m_logger);
        break;
    }
}

void AgentHTTPListener::parseElsewhere(AgentHTTPConnection& connection, const QByteArray& buffer)
{
    const quint64 id = connection.id();
    m_parsePool.start([this, id, buffer, remoteAddress = connection.remoteAddress()] {
        auto result = std::make_shared<AgentHTTPParseResult>(parseHTTPRequest(buffer, remoteAddress));
        QMetaObject::invokeMethod(this, [this, id, result] {
            const auto found = m_connections.find(id);
            if (found != m_connections.end())
                found->second->parsedElsewhere(std::move(*result));
        }, Qt::QueuedConnection);
    });
}

void AgentHTTPListener::send(quint64 connectionID, const AgentHTTPResponse& response)
{
    const auto found = m_connections.find(connectionID);
    if (found != m_connections.end())
        found->second->send(response);
}

void AgentHTTPListener::cancel(quint64 connectionID)
{
    const auto found = m_connections.find(connectionID);
    if (found != m_connections.end())
        found->second->cancel();
}

void AgentHTTPListener::connectionFinished(AgentHTTPConnection& connection)
{
    m_connections.erase(connection.id());
    const auto counted = m_connectionsPerAddress.find(connection.clientKey());
    if (counted != m_connectionsPerAddress.end() && --counted.value() == 0)
        m_connectionsPerAddress.erase(counted);
    // Deferred: this runs inside the connection's own socket callbacks.
    connection.deleteLater();
}
