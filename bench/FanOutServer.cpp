// The Agent's side of the fan-out benchmark: the HTTP server, the realtime hub and a minimal
// front on loopback. Event streams on "/api/v2/events" and WebSockets on
// "/api/v2/sessions/bench/events" are registered plain (no device key), started and sent a ready
// event; "POST /publish?size=N" sends one event of an N-byte text to every SSE subscriber (the
// hub's broadcast) and one message to every WebSocket of the session.
// Usage: fanout_bench_server [port] [stream threads]   (prints "listening <port>" once it listens;
// the Agent's own number of stream threads unless given)

#include "core/store/ModelContainerFactory.h"
#include "platform/logging/AppLogOutput.h"
#include "platform/process/DescriptorLimit.h"
#include "transport/http/AgentHTTPConnectionLimits.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentWebSocketConnection.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

const QString kSession = QStringLiteral("bench");

class BenchFront final : public AgentSSEApplication, public AgentWebSocketApplication {
public:
    explicit BenchFront(AgentRealtimeHub& hub) : m_hub(hub) {}

    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        if (request.method != QStringLiteral("POST") || request.path != QStringLiteral("/publish"))
            co_return AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
        const qsizetype size = request.query.value(QStringLiteral("size")).toLongLong();
        const QJsonObject value{{QStringLiteral("type"), QStringLiteral("task.log")},
                                {QStringLiteral("text"), QString(size, u'x')}};
        m_hub.broadcastRealtimeEvent(QStringLiteral("task.log"), value);
        m_hub.publish(value, QStringLiteral("session"), kSession, QStringLiteral("session.message"));
        co_return AgentHTTPResponse::text(QStringLiteral("published"), 200);
    }

    QCoro::Task<bool> acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection) override
    {
        m_hub.subscribeSSE(connection, QStringLiteral("bench-device"), std::nullopt, request.path);
        connection->start();
        connection->send(QStringLiteral("ready"), R"({"type":"ready","protocolVersion":"2.0","encrypted":false})",
                         m_hub.makeEventMetadata().eventID);
        co_return true;
    }

    QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest request,
                                      std::shared_ptr<AgentWebSocketConnection> connection) override
    {
        m_hub.subscribe(QStringLiteral("session"), kSession, connection, QStringLiteral("bench-device"), std::nullopt,
                        request.path);
        m_hub.send(AgentWebSocketReadyMessage::stamped(QStringLiteral("session"), kSession, false,
                                                       m_hub.makeEventMetadata()),
                   *connection, QStringLiteral("ready"));
        co_return true;
    }

private:
    AgentRealtimeHub& m_hub;
};

} // namespace

int main(int argc, char** argv)
{
    AppLogOutput::install();
    QCoreApplication app(argc, argv);
    const quint16 port = argc > 1 ? quint16(std::atoi(argv[1])) : 0;
    AgentRealtimeHub hub(makeModelContainer(true));
    auto front = std::make_shared<BenchFront>(hub);
    AgentHTTPServer server(port, front);
    // Every subscriber connects from the one loopback address and all at once, as no set of
    // phones would: the caps on plain connections (which a stream leaves once opened) are
    // lifted to the descriptor limit, raised as the Agent raises it, so that the fan-out is
    // what is measured.
    const std::uint64_t descriptors = DescriptorLimit::raiseToHardLimit();
    AgentHTTPConnectionLimits limits = AgentHTTPConnectionLimits::forDescriptorLimit(descriptors);
    limits.maxConnections = limits.maxConnectionsPerAddress = std::size_t(descriptors > 512 ? descriptors - 256 : descriptors / 2);
    server.setConnectionLimits(limits);
    const int streamThreads = argc > 2 ? std::max(1, std::atoi(argv[2])) : AgentEventLoopThreads::standardCount();
    server.setStreamOpener(
        std::make_shared<AgentRealtimeStreamOpener>(front, AgentSSEConnection::kHeartbeatInterval, streamThreads));
    server.start();
    std::printf("listening %u\n", unsigned(server.boundPort()));
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    hub.shutdown();
    return status;
}
