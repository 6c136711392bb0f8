/*
 * Turns an accepted socket into a live stream in two steps on two threads. The public open calls
 * run on the socket's thread, wrap the socket and hand it to a stream thread; a queued call then
 * carries the request, the connection and its place to the main thread. There a coroutine asks the
 * application whether it takes the stream, and releases the place or closes the connection by the
 * answer.
 */
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "transport/http/AgentHTTPConnectionLedger.h"

#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QCoreApplication>

namespace {

// The parameters are taken by value because the coroutine can outlive the queued lambda that
// starts it, so its frame must own them. That lambda ignores the returned task, so a
// std::exception from the application is logged here and counts as a refusal.
QCoro::Task<void> offerEventStream(std::shared_ptr<AgentHTTPApplication> application, AgentHTTPRequest request,
                                   std::shared_ptr<AgentSSEConnection> connection,
                                   std::shared_ptr<AgentHTTPConnectionPlace> place)
{
    // Stays false when the application does not implement AgentSSEApplication, so such a stream is
    // closed like a refused one.
    bool accepted = false;
    if (auto* streams = dynamic_cast<AgentSSEApplication*>(application.get())) {
        try {
            accepted = co_await streams->acceptSSE(std::move(request), connection);
        } catch (const std::exception& error) {
            connection->logger().error("sse.accept.failed", {{"error", QString::fromUtf8(error.what())}});
        }
    }
    if (accepted)
        place->release();
    else
        connection->close();
}

QCoro::Task<void> offerWebSocket(std::shared_ptr<AgentHTTPApplication> application, AgentHTTPRequest request,
                                 std::shared_ptr<AgentWebSocketConnection> connection,
                                 std::shared_ptr<AgentHTTPConnectionPlace> place)
{
    // Answered before the application is asked, so that a refusal can be a WebSocket close code;
    // it also has to come before the request is moved away below.
    connection->accept(request.headers.value(QStringLiteral("sec-websocket-key")));
    bool accepted = false;
    if (auto* webSockets = dynamic_cast<AgentWebSocketApplication*>(application.get())) {
        try {
            accepted = co_await webSockets->acceptWebSocket(std::move(request), connection);
        } catch (const std::exception& error) {
            connection->logger().error("websocket.accept.failed", {{"error", QString::fromUtf8(error.what())}});
        }
    }
    if (accepted)
        place->release();
    else
        connection->close(AgentWebSocketFraming::policyViolation);
}

} // namespace

AgentRealtimeStreamOpener::AgentRealtimeStreamOpener(std::shared_ptr<AgentHTTPApplication> application,
                                                     std::chrono::milliseconds heartbeatInterval, int streamThreads)
    : m_application(std::move(application)), m_heartbeatInterval(heartbeatInterval),
      m_threads(streamThreads, QStringLiteral("com.ostrel.agent.streams"))
{
}

// Members go in reverse order of declaration, so m_threads goes first, while the application and
// the budget are still held.
AgentRealtimeStreamOpener::~AgentRealtimeStreamOpener() = default;

void AgentRealtimeStreamOpener::openEventStream(QTcpSocket* socket, AgentHTTPRequest request, AppLogger logger,
                                              std::shared_ptr<AgentHTTPConnectionPlace> place)
{
    auto connection = AgentSSEConnection::open(socket, std::move(logger), m_heartbeatInterval, m_threads.next());
    // Queued even if the caller is already on the main thread, so the offer runs from the event
    // loop after this method has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [application = m_application, request = std::move(request), connection = std::move(connection),
         place = std::move(place)]() mutable {
            offerEventStream(std::move(application), std::move(request), std::move(connection), std::move(place));
        },
        Qt::QueuedConnection);
}

void AgentRealtimeStreamOpener::openWebSocket(QTcpSocket* socket, AgentHTTPRequest request, AppLogger logger,
                                              std::shared_ptr<AgentHTTPConnectionPlace> place)
{
    // m_budget is null unless setRequestByteBudget() was called before.
    auto connection = AgentWebSocketConnection::open(socket, std::move(logger), m_threads.next(), m_budget);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [application = m_application, request = std::move(request), connection = std::move(connection),
         place = std::move(place)]() mutable {
            offerWebSocket(std::move(application), std::move(request), std::move(connection), std::move(place));
        },
        Qt::QueuedConnection);
}
