// A burst of clients connecting at once, as phones and tools do when each request has a
// connection of its own: every one is answered, none refused or left to time out.
#include "transport/http/AgentHTTPServer.h"

#include "support/TestSupport.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

using testsupport::waitUntil;

namespace {

// Keeps no state, so one instance can answer all the connections. The 404 and its text make a
// reply that is easy to recognise below.
class BurstFixedReply final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest) override
    {
        co_return AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
    }
};

// The signal handlers hold a plain pointer to this object, so it must not move or go away while
// its socket can still emit.
struct BurstClient {
    QTcpSocket socket;
    QByteArray received;
    std::optional<QAbstractSocket::SocketError> failure;
    bool closed = false;
};

TEST(AgentHTTPServerBurstTest, FiveHundredTwelveConnectionsAtOnceAreAllAnswered)
{
    constexpr int kClients = 512;
    // Both ends of every connection are in this process.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 512 connections take two descriptors each, 1024 in all, before any others the process has
    // open; 4 * 512 = 2048 leaves room. Only the soft limit is raised, and only if the hard limit
    // allows it; otherwise the test goes on with what it has.
    if (limit.rlim_cur < 4 * kClients && limit.rlim_max >= 4 * kClients) {
        limit.rlim_cur = 4 * kClients;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    AgentHTTPServer server(0, std::make_shared<BurstFixedReply>());
    server.start();
    ASSERT_NE(server.boundPort(), 0);

    // Held by pointer so that each client keeps its address while the vector grows.
    std::vector<std::unique_ptr<BurstClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<BurstClient>();
        BurstClient* raw = client.get();
        // All handlers are connected before any connectToHost call, so no signal can be missed.
        QObject::connect(&raw->socket, &QTcpSocket::connected,
                         [raw] { raw->socket.write("GET /burst HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); });
        QObject::connect(&raw->socket, &QTcpSocket::readyRead, [raw] { raw->received += raw->socket.readAll(); });
        QObject::connect(&raw->socket, &QTcpSocket::errorOccurred, [raw](QAbstractSocket::SocketError error) {
            // The server closing after its reply is the expected end.
            if (error != QAbstractSocket::RemoteHostClosedError)
                raw->failure = error;
        });
        QObject::connect(&raw->socket, &QTcpSocket::disconnected, [raw] { raw->closed = true; });
        clients.push_back(std::move(client));
    }
    // Starts the connections back to back, without waiting for any of them to be answered.
    for (const auto& client : clients)
        client->socket.connectToHost(QHostAddress::LocalHost, server.boundPort());

    // A failed client counts as finished, so an error shows up below instead of using up the 60
    // seconds.
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& client) { return client->closed || client->failure; });
        },
        60000));
    int answered = 0;
    for (const auto& client : clients) {
        // The streamed part is evaluated only when the check fails, so failure is set whenever it
        // is dereferenced.
        EXPECT_FALSE(client->failure) << "socket error " << int(*client->failure);
        // Checking both ends of the reply also catches one that was cut short.
        if (client->received.startsWith("HTTP/1.1 404 Not Found\r\n") && client->received.endsWith("Not found"))
            ++answered;
    }
    EXPECT_EQ(answered, kClients);
    EXPECT_TRUE(waitUntil([&] { return server.activeConnectionCount() == 0; }));
}

} // namespace
