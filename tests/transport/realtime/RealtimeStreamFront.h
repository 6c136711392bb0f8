/*
 * Implements both stream interfaces on top of one hub, so that tests can drive the hub through
 * real requests. Either kind of stream is subscribed first, then told it is ready, then sent the
 * replay, all within one coroutine that never suspends. The result is true for a stream taken on
 * and false for a refused one.
 */
#pragma once

#include "transport/http/AgentHTTPApplication.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentWebSocketConnection.h"

inline const QString kStreamFrontDevice = QStringLiteral("device-1");

// What the API front does with a stream, reduced to what the hub needs: register, start,
// ready, replay. A WebSocket to "/refuse" is refused with an error message.
class RealtimeStreamFront final : public AgentSSEApplication, public AgentWebSocketApplication {
public:
    // The hub is only referenced, so it must outlive this object.
    explicit RealtimeStreamFront(AgentRealtimeHub& hub) : m_hub(hub) {}

    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest) override
    {
        // Plain requests have no routes here; only streams are served.
        co_return AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
    }

    QCoro::Task<bool> acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection) override
    {
        m_hub.subscribeSSE(connection, kStreamFrontDevice, std::nullopt, request.path);
        connection->start();
        const AgentEventMetadata stamp = m_hub.makeEventMetadata();
        // The ready event carries an ID stamped by the hub.
        connection->send(QStringLiteral("ready"), R"({"type":"ready","protocolVersion":"2.0","encrypted":false})",
                         stamp.eventID);
        // A reconnecting client names the last event it saw in this header.
        m_hub.replaySSEEvents(*connection, request.header(QStringLiteral("last-event-id")));
        co_return true;
    }

    QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest request,
                                      std::shared_ptr<AgentWebSocketConnection> connection) override
    {
        if (request.path == QStringLiteral("/refuse")) {
            connection->sendJSON(AgentWebSocketErrorMessage{QStringLiteral("error"), QStringLiteral("NOT_FOUND"),
                                                            QStringLiteral("WebSocket route not found.")});
            co_return false;
        }
        // Section 0 is the empty text before the leading slash, so "/api/v2/sessions/s1/events"
        // yields "s1". A shorter path yields an empty owner.
        const QString owner = request.path.section(u'/', 4, 4);
        m_hub.subscribe(QStringLiteral("session"), owner, connection, kStreamFrontDevice, std::nullopt, request.path);
        m_hub.send(AgentWebSocketReadyMessage::stamped(QStringLiteral("session"), owner, false, m_hub.makeEventMetadata()),
                   *connection, QStringLiteral("ready"));
        m_hub.replaySessionStream(*connection, owner, {}, 0, 200);
        co_return true;
    }

private:
    AgentRealtimeHub& m_hub;
};
