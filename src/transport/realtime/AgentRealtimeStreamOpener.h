#pragma once

#include "transport/http/AgentHTTPApplication.h"
#include "transport/http/AgentHTTPStreamOpener.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/http/AgentEventLoopThreads.h"

#include <chrono>
#include <memory>

// Opens the live streams the HTTP server hands over: it wraps the socket in an
// AgentSSEConnection or an AgentWebSocketConnection, moved to one of the opener's stream threads
// (which end with the opener, and the streams still on them with them), and on the main thread
// answers a WebSocket upgrade with the handshake and offers the stream to the application. A
// stream the application refuses is closed: an event stream without a byte written, a
// WebSocket with code 1008. A stream the application took gives its place in the HTTP server's
// caps back; a refused one keeps it until its socket is gone.
class AgentRealtimeStreamOpener final : public AgentHTTPStreamOpener {
public:
    explicit AgentRealtimeStreamOpener(std::shared_ptr<AgentHTTPApplication> application,
                                       std::chrono::milliseconds heartbeatInterval = AgentSSEConnection::kHeartbeatInterval,
                                       int streamThreads = AgentEventLoopThreads::standardCount());
    ~AgentRealtimeStreamOpener() override;

    void openEventStream(QTcpSocket* socket, AgentHTTPRequest request, AppLogger logger,
                         std::shared_ptr<AgentHTTPConnectionPlace> place) override;
    void openWebSocket(QTcpSocket* socket, AgentHTTPRequest request, AppLogger logger,
                       std::shared_ptr<AgentHTTPConnectionPlace> place) override;
    void setRequestByteBudget(std::shared_ptr<AgentHTTPConnectionLedger> ledger) override { m_budget = std::move(ledger); }

private:
    std::shared_ptr<AgentHTTPConnectionLedger> m_budget;
    const std::shared_ptr<AgentHTTPApplication> m_application;
    const std::chrono::milliseconds m_heartbeatInterval;
    AgentEventLoopThreads m_threads;
};
