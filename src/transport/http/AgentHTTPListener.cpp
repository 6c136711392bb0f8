#include "transport/http/AgentHTTPListener.h"

#include "platform/net/TCPSocketControl.h"

#include <QTcpServer>

AgentHTTPListener::AgentHTTPListener(AppLogger logger)
    : m_logger(std::move(logger)), m_acceptPauseTimer(new QTimer(this))
{
    m_acceptPauseTimer->setSingleShot(true);
    connect(m_acceptPauseTimer, &QTimer::timeout, this, &AgentHTTPListener::acceptingResumed);
}

AgentHTTPListener::~AgentHTTPListener()
{
    close();
}

std::optional<QString> AgentHTTPListener::listen(quint16 port, quint64 generation,
                                                 std::chrono::milliseconds acceptPause)
{
    close();
    m_acceptPause = acceptPause;
    m_acceptPaused.store(false, std::memory_order_relaxed);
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
    m_descriptor = server->socketDescriptor();
    // A client connects and sends its request at once; taking the connection when the request
    // is there spares a wake-up per connection for the read. Without it, connections are
    // still served, read once they are reported readable.
    TCPSocketControl::acceptOnceDataArrives(m_descriptor, 1);
    // Connections are taken from the queue by the workers rather than by QTcpServer, which on
    // running out of descriptors would try again at once, and again, for as long as they stay
    // short.
    server->pauseAccepting();
    emit ready(generation);
    return std::nullopt;
}

void AgentHTTPListener::close()
{
    m_acceptPauseTimer->stop();
    m_descriptor = -1;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void AgentHTTPListener::outOfResources(const QString& errorText)
{
    QMetaObject::invokeMethod(this, [this, errorText] { pauseAccepting(errorText); }, Qt::QueuedConnection);
}

// Out of descriptors (or kernel memory): the connection stays queued and the socket readable,
// so trying again at once would only spin. Accepting rests, by which time connections may have
// ended.
void AgentHTTPListener::pauseAccepting(const QString& errorText)
{
    if (!m_server)
        return;
    if (!m_acceptPaused.exchange(true, std::memory_order_relaxed))
        m_logger.error("http.accept.paused", {{"error", errorText}});
    if (!m_acceptPauseTimer->isActive())
        m_acceptPauseTimer->start(m_acceptPause);
}
