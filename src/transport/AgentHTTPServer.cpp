/*
 * Runs an HTTP server whose listener lives on its own thread, while application handlers are
 * started from this object's thread. Control goes to the listener through blocking calls, and its
 * signals come back queued. A request arrives in handleRequest(), is awaited in respond(), and its
 * reply is posted back under the connection's ID. A generation number, raised by each start() and
 * stop(), lets late reports from an earlier run be dropped. The stream opener and limits are read
 * in start(), so setting them later affects only the next start.
 */
#include "transport/AgentHTTPServer.h"

#include "platform/DescriptorLimit.h"
#include "transport/AgentHTTPListener.h"
#include "transport/AgentHTTPStreamOpener.h"

#include <QPointer>

AgentHTTPServer::AgentHTTPServer(quint16 port, std::shared_ptr<AgentHTTPApplication> application, QObject* parent)
    : QObject(parent), m_port(port), m_application(std::move(application)), m_listener(new AgentHTTPListener(m_logger))
{
    m_thread.setObjectName(QStringLiteral("com.ostrel.agent.http"));
    // An object with a parent cannot change threads, so the listener is created without one.
    m_listener->moveToThread(&m_thread);
    // Qt still runs deferred deletions as the thread finishes, so the listener is destroyed on its
    // own thread.
    connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    connect(m_listener, &AgentHTTPListener::ready, this, &AgentHTTPServer::handleReady);
    connect(m_listener, &AgentHTTPListener::failed, this, &AgentHTTPServer::handleFailed);
    connect(m_listener, &AgentHTTPListener::requestReady, this, &AgentHTTPServer::handleRequest);
    m_thread.start();
}

AgentHTTPServer::~AgentHTTPServer()
{
    AgentHTTPListener* listener = m_listener;
    // The listener closes while its event loop still runs, so this must come before quit(). Called
    // from the listener's thread, the blocking call would deadlock.
    QMetaObject::invokeMethod(listener, [listener] { listener->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void AgentHTTPServer::setStreamOpener(std::shared_ptr<AgentHTTPStreamOpener> opener)
{
    m_streamOpener = std::move(opener);
}

void AgentHTTPServer::setStateHandler(std::function<void(const AgentHTTPServerState&)> handler)
{
    m_stateHandler = std::move(handler);
}

void AgentHTTPServer::setConnectionLimits(const AgentHTTPConnectionLimits& limits)
{
    m_limits = limits;
}

void AgentHTTPServer::start()
{
    if (m_listening)
        return;

    AgentHTTPListener::Streams streams;
    streams.opener = m_streamOpener;
    // A stream kind is offered only when an opener is set and the application also implements that
    // kind's interface.
    streams.servesEventStreams = m_streamOpener && dynamic_cast<AgentSSEApplication*>(m_application.get());
    streams.servesWebSockets = m_streamOpener && dynamic_cast<AgentWebSocketApplication*>(m_application.get());

    const AgentHTTPConnectionLimits limits =
        m_limits.value_or(AgentHTTPConnectionLimits::forDescriptorLimit(DescriptorLimit::current()));
    // With start, stop, start the numbers run 1, 2, 3, so a ready signal still queued from run 1
    // no longer matches.
    const quint64 generation = ++m_generation;
    std::optional<QString> error;
    quint16 boundPort = 0;
    AgentHTTPListener* listener = m_listener;
    // Capturing locals by reference works because this call does not return until the lambda has
    // run.
    QMetaObject::invokeMethod(
        listener,
        [&, listener] {
            error = listener->listen(m_port, generation, std::move(streams), limits);
            boundPort = listener->boundPort();
        },
        Qt::BlockingQueuedConnection);
    // Thrown before m_listening is set, so start() can be tried again.
    if (error)
        throw AgentHTTPServerError::listenerCreationFailed(*error);
    m_listening = true;
    m_boundPort = boundPort;
}

void AgentHTTPServer::stop()
{
    // Raised before the listener closes, so signals it has already queued fail the generation
    // check.
    ++m_generation;
    m_listening = false;
    m_started = false;
    AgentHTTPListener* listener = m_listener;
    QMetaObject::invokeMethod(listener, [listener] { listener->close(); }, Qt::BlockingQueuedConnection);
    report(AgentHTTPServerState::stopped());
}

std::size_t AgentHTTPServer::activeConnectionCount() const
{
    std::size_t count = 0;
    AgentHTTPListener* listener = m_listener;
    QMetaObject::invokeMethod(
        listener, [&count, listener] { count = listener->connectionCount(); }, Qt::BlockingQueuedConnection);
    return count;
}

qsizetype AgentHTTPServer::bufferedRequestBytes() const
{
    qsizetype bytes = 0;
    AgentHTTPListener* listener = m_listener;
    QMetaObject::invokeMethod(
        listener, [&bytes, listener] { bytes = listener->bufferedRequestBytes(); }, Qt::BlockingQueuedConnection);
    return bytes;
}

void AgentHTTPServer::handleReady(quint64 generation)
{
    if (generation != m_generation || !m_listening)
        return;
    m_started = true;
    report(AgentHTTPServerState::running());
}

void AgentHTTPServer::handleFailed(quint64 generation, const QString& errorText)
{
    if (generation != m_generation || !m_listening)
        return;
    // Cleared before reporting, so the state handler may call start() again.
    m_listening = false;
    m_started = false;
    report(AgentHTTPServerState::failed(AgentHTTPServerError::listenerFailed(errorText)));
}

void AgentHTTPServer::handleRequest(quint64 generation, quint64 connectionID, const AgentHTTPRequest& request)
{
    // A request read just before stop() is not handed on: its connection is closed already.
    if (generation != m_generation || !m_listening)
        return;
    respond(connectionID, request);
}

// The request is taken by value because the coroutine can outlive the caller's reference.
QCoro::Task<void> AgentHTTPServer::respond(quint64 connectionID, AgentHTTPRequest request)
{
    // The application stays alive for its own handler; the server may not, so it is checked
    // again after the handler returns.
    const std::shared_ptr<AgentHTTPApplication> application = m_application;
    const QPointer<AgentHTTPServer> self(this);
    std::optional<AgentHTTPResponse> response;
    QString failure;
    try {
        response = co_await application->handle(std::move(request));
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // No member may be touched between the await and this check.
    if (!self)
        co_return;
    AgentHTTPListener* listener = m_listener;
    if (!response) {
        // The application promises a reply for every outcome; should it throw anyway, the
        // connection is closed rather than left open with nothing to send.
        m_logger.error(QStringLiteral("http.response.failed error=") + failure);
        QMetaObject::invokeMethod(listener, [listener, connectionID] { listener->cancel(connectionID); }, Qt::QueuedConnection);
        co_return;
    }
    m_logger.debug(QStringLiteral("http.response.ready status=%1 bodyBytes=%2")
                       .arg(response->statusCode)
                       .arg(response->body.size()));
    // The connection is named by ID, not pointer, as it may have ended while the handler ran.
    QMetaObject::invokeMethod(
        listener, [listener, connectionID, reply = std::move(*response)] { listener->send(connectionID, reply); },
        Qt::QueuedConnection);
}

void AgentHTTPServer::report(const AgentHTTPServerState& state)
{
    if (m_stateHandler)
        m_stateHandler(state);
}
