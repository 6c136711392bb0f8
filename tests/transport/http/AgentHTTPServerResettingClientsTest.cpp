// Clients that POST large bodies as fast as the system takes them, reset each connection
// partway and connect again at once hold up no one else: another client's requests are
// answered while they go on.
#include "transport/http/AgentHTTPServer.h"

#include "support/LoopbackSocket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

class Answers final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        co_return AgentHTTPResponse::text(QStringLiteral("ok ") + request.path, 200);
    }
};

// A blocking loopback connection of the test's own; sends and receives give up after a while
// so that a thread asked to stop is never left waiting on a server that no longer reads.
int connectTo(quint16 port)
{
    const int descriptor = connectToLoopback(port);
    if (descriptor < 0)
        return -1;
    const timeval wait{0, 200 * 1000};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return descriptor;
}

// Announces a 10 MiB body, sends 6 MiB of it as fast as the system takes it, resets the
// connection and starts again at once, until told to stop.
void resetLargePosts(quint16 port, const std::atomic<bool>& stop, std::atomic<int>& resets)
{
    const QByteArray head = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n";
    const QByteArray piece(256 * 1024, 'p');
    constexpr qint64 kSentBeforeReset = 6 * 1024 * 1024;
    while (!stop) {
        const int descriptor = connectTo(port);
        if (descriptor < 0)
            continue;
        qint64 sent = 0;
        bool failed = ::send(descriptor, head.constData(), std::size_t(head.size()), MSG_NOSIGNAL) != head.size();
        while (!failed && !stop && sent < kSentBeforeReset) {
            const ssize_t taken = ::send(descriptor, piece.constData(), std::size_t(piece.size()), MSG_NOSIGNAL);
            if (taken > 0)
                sent += taken;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                failed = true;
        }
        const linger reset{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(descriptor);
        ++resets;
    }
}

// One request on a connection of its own; the whole reply, or empty when it did not come.
QByteArray ask(quint16 port, const QByteArray& request, const std::atomic<bool>& stop)
{
    const int descriptor = connectTo(port);
    if (descriptor < 0)
        return {};
    QByteArray reply;
    if (::send(descriptor, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char piece[4096];
        while (!stop) {
            const ssize_t got = ::recv(descriptor, piece, sizeof piece, 0);
            if (got > 0)
                reply.append(piece, got);
            else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
        }
    }
    ::close(descriptor);
    return reply;
}

// The attackers' resets are the clock: each needs the server to have read 6 MiB, so it measures
// the server's progress however loaded the machine is, where a time would not. A server that
// keeps reading them while replies wait answers another client about once in many resets; one
// that writes the waiting replies between bounded turns answers it many times per reset.
TEST(AgentHTTPServerResettingClientsTest, AnotherClientIsAnsweredWhileTwoClientsResetLargePosts)
{
    AgentHTTPServer server(0, std::make_shared<Answers>());
    server.start();
    const quint16 port = server.boundPort();
    ASSERT_NE(port, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> resets{0};
    std::vector<std::thread> attackers;
    for (int i = 0; i < 2; ++i)
        attackers.emplace_back(resetLargePosts, port, std::cref(stop), std::ref(resets));
    ASSERT_TRUE(waitUntil([&] { return resets >= 4; }, 120000));

    constexpr int kResets = 60;
    const int until = resets + kResets;
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::thread client([&] {
        for (int i = 0; resets < until && !stop; ++i) {
            const QByteArray path = "/health/" + QByteArray::number(i);
            const QByteArray reply = ask(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", stop);
            if (reply.startsWith("HTTP/1.1 200 OK\r\n") && reply.endsWith("ok " + path))
                ++answered;
            else if (resets < until)
                ++wrong;
        }
    });
    const bool attackWentOn = waitUntil([&] { return resets >= until; }, 300000);
    stop = true;
    client.join();
    for (std::thread& attacker : attackers)
        attacker.join();
    EXPECT_TRUE(attackWentOn);
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(answered, kResets);
    EXPECT_TRUE(waitUntil([&] { return server.activeConnectionCount() == 0; }));
    EXPECT_EQ(server.bufferedRequestBytes(), 0);
}

} // namespace
