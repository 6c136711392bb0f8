#include "transport/AgentHTTPListener.h"

#include "platform/TCPSocketControl.h"
#include "transport/AgentHTTPConnection.h"
#include "transport/AgentHTTPDispatch.h"
#include "transport/AgentHTTPStreamOpener.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

AgentHTTPListener::AgentHTTPListener(AppLogger logger) : m_logger(std::move(logger)) {}

AgentHTTPListener::~AgentHTTPListener()
{
    close();
}

std::optional<QString> AgentHTTPListener::listen(quint16 port, quint64 generation, Streams streams)
{
    close();
    m_generation = generation;
    m_streams = std::move(streams);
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
    connect(server, &QTcpServer::newConnection, this, &AgentHTTPListener::acceptPending);
    connect(server, &QTcpServer::acceptError, this, [this, generation](QAbstractSocket::SocketError) {
        // The listener stops accepting after such an error; it is down until started again.
        const QString error = m_server ? m_server->errorString() : QString();
        close();
        emit failed(generation, error);
    });
    emit ready(generation);
    return std::nullopt;
}

void AgentHTTPListener::close()
{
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
}

// Runs for every connection the server accepts; QTcpServer accepts all that are ready on one
// wake-up, and each is taken here at once.
void AgentHTTPListener::acceptPending()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        const quint64 id = m_nextConnectionID++;
        auto* connection = new AgentHTTPConnection(id, socket, *this, m_logger);
        m_connections.emplace(id, connection);
        connection->beginReading();
    }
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
    // Deferred: this runs inside the connection's own socket callbacks.
    connection.deleteLater();
}
