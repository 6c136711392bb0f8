// A request whose answer takes long is watched for its client leaving once the application asks:
// a client that resets is seen as gone, and its connection let go, while the answer is still
// awaited; a client that only ends its sending side is still there and still gets its reply.
#include "transport/http/AgentHTTPClientPresence.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/LoopbackSocket.h"
#include "support/RunningServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>
#include <vector>

// Named for this file, so that its helpers stay its own when files are compiled together.
namespace http_client_presence_test {

using testsupport::waitUntil;

// Holds every request until answer() and keeps each one's client presence.
class HeldAnswers final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        clients.push_back(request.client);
        if (request.client)
            request.client->watchForLeaving();
        while (!answering)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        ++answered;
        co_return AgentHTTPResponse::text(QStringLiteral("late ") + request.path, 200);
    }

    std::vector<std::shared_ptr<AgentHTTPClientPresence>> clients;
    bool answering = false;
    int answered = 0;
};

bool sendAll(int descriptor, const QByteArray& bytes)
{
    return ::send(descriptor, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

TEST(AgentHTTPClientPresenceTest, AClientThatResetsIsGoneAtOnceAndOneThatHalfClosesIsStillAnswered)
{
    const auto application = std::make_shared<HeldAnswers>();
    AgentHTTPServer server(0, application);
    ASSERT_TRUE(startAndWaitUntilRunning(server));
    const quint16 port = server.boundPort();

    const int resetting = connectToLoopback(port);
    const int halfClosing = connectToLoopback(port);
    ASSERT_GE(resetting, 0);
    ASSERT_GE(halfClosing, 0);
    ASSERT_TRUE(sendAll(resetting, "GET /reset HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(waitUntil([&] { return application->clients.size() == 1; }));
    ASSERT_TRUE(sendAll(halfClosing, "GET /half HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(waitUntil([&] { return application->clients.size() == 2; }));
    ASSERT_TRUE(application->clients[0] && application->clients[1]);
    EXPECT_FALSE(application->clients[0]->hasLeft());

    const linger reset{1, 0};
    ::setsockopt(resetting, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(resetting);
    ::shutdown(halfClosing, SHUT_WR);
    // The reset is seen while the answer is still awaited, and its connection is let go.
    ASSERT_TRUE(waitUntil([&] { return application->clients[0]->hasLeft(); }));
    ASSERT_TRUE(waitUntil([&] { return server.activeConnectionCount() == 1; }));
    EXPECT_FALSE(application->clients[1]->hasLeft());

    application->answering = true;
    QByteArray reply;
    ASSERT_TRUE(waitUntil([&] {
        char piece[4096];
        const ssize_t got = ::recv(halfClosing, piece, sizeof piece, MSG_DONTWAIT);
        if (got > 0)
            reply.append(piece, got);
        return got == 0;
    }));
    ::close(halfClosing);
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith("late /half"));
    EXPECT_FALSE(application->clients[1]->hasLeft());
    EXPECT_TRUE(waitUntil([&] { return server.activeConnectionCount() == 0; }));
    // The gone client's handler ends too (its answer goes nowhere), before the server does.
    EXPECT_TRUE(waitUntil([&] { return application->answered == 2; }));
}

} // namespace http_client_presence_test
