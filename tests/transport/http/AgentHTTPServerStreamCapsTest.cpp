// Requests for live streams count against the connection caps until they have become streams:
// a flood of stream requests the application will refuse cannot hold more descriptors than the
// caps allow, however long the refusals take. Real loopback sockets and the real stream opener.
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace agenthttpserverstreamcapstest {

// Refuses every stream, but only once the test lets it (as a busy main thread would, later);
// takes the ones whose path says so.
class RefusingStreams final : public AgentSSEApplication, public AgentWebSocketApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest) override
    {
        co_return AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
    }
    QCoro::Task<bool> acceptSSE(AgentHTTPRequest request, std::shared_ptr<AgentSSEConnection> connection) override
    {
        co_return co_await decide(request, connection);
    }
    QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest request,
                                      std::shared_ptr<AgentWebSocketConnection> connection) override
    {
        co_return co_await decide(request, connection);
    }

    bool hold = true;
    int offered = 0;
    std::vector<std::shared_ptr<void>> taken;

private:
    QCoro::Task<bool> decide(const AgentHTTPRequest& request, std::shared_ptr<void> connection)
    {
        ++offered;
        if (request.query.contains(QStringLiteral("take"))) {
            taken.push_back(std::move(connection));
            co_return true;
        }
        while (hold)
            co_await QCoro::sleepFor(10ms);
        co_return false;
    }
};

// The server's connections among this process's descriptors: connected sockets whose own port
// is the server's.
std::size_t serverSideSockets(quint16 port)
{
    std::size_t count = 0;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int descriptor = name.toInt();
        sockaddr_storage own{};
        socklen_t size = sizeof own;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&own), &size) != 0)
            continue;
        quint16 ownPort = 0;
        if (own.ss_family == AF_INET)
            ownPort = ntohs(reinterpret_cast<const sockaddr_in&>(own).sin_port);
        else if (own.ss_family == AF_INET6)
            ownPort = ntohs(reinterpret_cast<const sockaddr_in6&>(own).sin6_port);
        sockaddr_storage peer{};
        size = sizeof peer;
        if (ownPort == port && ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
            ++count;
    }
    return count;
}

int connectTo(quint16 port)
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    return descriptor;
}

// True once the server has ended the connection (what it sent before is dropped).
bool endedByServer(int descriptor)
{
    char piece[4096];
    for (;;) {
        const ssize_t got = ::recv(descriptor, piece, sizeof piece, 0);
        if (got > 0)
            continue;
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// 3,000 event-stream and WebSocket requests from one address, none authenticated: the server
// never holds more of them than the per-address cap while the application has not yet refused
// them; the rest are closed as they come. Once refused, every one is gone; a stream the
// application takes no longer counts.
TEST(AgentHTTPServerStreamCaps, StreamRequestsKeepTheirPlaceUntilRefusedOrTaken)
{
    constexpr int kRequests = 3000;
    constexpr std::size_t kPerAddress = 40;
    // A connection is counted against the cap only once accepted, so each of the server's two I/O
    // threads may hold, for a moment, one accepted connection it is about to close: a look at
    // this process's descriptors on a busy machine can catch those beside the ones held.
    constexpr std::size_t kMostSeen = kPerAddress + 2;
    auto application = std::make_shared<RefusingStreams>();
    AgentHTTPServer server(0, application);
    server.setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(application));
    AgentHTTPConnectionLimits limits;
    limits.maxConnectionsPerAddress = kPerAddress;
    server.setConnectionLimits(limits);
    server.start();
    const quint16 port = server.boundPort();
    ASSERT_NE(port, 0);

    const QByteArray eventStream = "GET /api/v2/events HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n";
    const QByteArray webSocket = "GET /api/v2/stream HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    std::vector<int> clients;
    std::size_t most = 0;
    const auto look = [&] {
        most = std::max(most, serverSideSockets(port));
        // Connections the server has closed are closed here too, as a client would.
        std::erase_if(clients, [](int descriptor) {
            if (!endedByServer(descriptor))
                return false;
            ::close(descriptor);
            return true;
        });
    };
    for (int i = 0; i < kRequests; ++i) {
        const int descriptor = connectTo(port);
        const QByteArray& request = i % 2 ? webSocket : eventStream;
        ASSERT_EQ(::send(descriptor, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL), request.size());
        clients.push_back(descriptor);
        if (i % 100 == 99) {
            QCoreApplication::processEvents();
            look();
        }
    }
    // Every request has been taken or turned away; those taken wait for the application.
    ASSERT_TRUE(waitUntil([&] {
        look();
        return clients.size() <= kPerAddress && application->offered == int(clients.size());
    }, 60000)) << clients.size() << " clients, " << application->offered << " offered";
    EXPECT_LE(most, kMostSeen);
    EXPECT_EQ(server.activeConnectionCount(), clients.size());

    // Refused, they go, and with them their places.
    application->hold = false;
    ASSERT_TRUE(waitUntil([&] {
        look();
        return clients.empty() && server.activeConnectionCount() == 0;
    }, 60000)) << clients.size() << " clients, " << server.activeConnectionCount() << " counted";
    EXPECT_TRUE(waitUntil([&] { return serverSideSockets(port) == 0; }));
    EXPECT_LE(most, kMostSeen);

    // Streams the application takes count against nothing, so more than the cap stay open.
    const QByteArray taken = "GET /api/v2/events?take HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n";
    for (std::size_t i = 0; i < kPerAddress + 5; ++i) {
        const int descriptor = connectTo(port);
        ASSERT_EQ(::send(descriptor, taken.constData(), std::size_t(taken.size()), MSG_NOSIGNAL), taken.size());
        clients.push_back(descriptor);
        ASSERT_TRUE(waitUntil([&] { return application->taken.size() == i + 1; })) << i;
    }
    EXPECT_TRUE(waitUntil([&] { return server.activeConnectionCount() == 0; }));
    EXPECT_EQ(serverSideSockets(port), kPerAddress + 5);
    for (int descriptor : clients)
        ::close(descriptor);
    application->taken.clear();
}

} // namespace agenthttpserverstreamcapstest
