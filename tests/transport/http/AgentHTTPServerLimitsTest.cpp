// Plain connections held to their limits over real loopback sockets: the request deadline,
// the connection caps, the budget of buffered bytes, accepting when descriptors run out, and
// log lines of paths a client chose. Limits are injected small so nothing waits long.
#include "platform/logging/AppLogger.h"
#include "platform/net/TCPSocketControl.h"
#include "platform/process/HeapTuning.h"
#include "transport/http/AgentHTTPServer.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QPromise>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace agenthttpserverlimitstest {

class FixedReply final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest) override
    {
        co_return AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
    }
};

// Answers each request with its path once the test opens the gate.
class GatedEcho final : public AgentHTTPApplication {
public:
    GatedEcho() { gate.start(); }
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        ++arrived;
        co_await gate.future();
        co_return AgentHTTPResponse::text(request.path, 200);
    }
    QPromise<void> gate;
    int arrived = 0;
};

// A raw client that keeps everything the server sends and notes the server's close.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit RawClient(quint16 port, const QHostAddress& from = QHostAddress::LocalHost)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
            if (socket.state() == QAbstractSocket::UnconnectedState)
                closed = true;
        });
        socket.bind(from, 0);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitConnected() { return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }); }
    // Once connected, sends the first byte of a request: the server takes a connection once its
    // request begins.
    bool beginRequest()
    {
        if (!waitConnected())
            return false;
        send("G");
        return true;
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    bool waitClosed(int timeoutMs = 5000) { return waitUntil([this] { return closed; }, timeoutMs); }
};

AgentHTTPConnectionLimits testLimits()
{
    AgentHTTPConnectionLimits limits;
    limits.requestDeadline = 60s;
    limits.maxConnections = 64;
    limits.maxConnectionsPerAddress = 64;
    limits.acceptPause = 50ms;
    return limits;
}

struct LimitsFixture : ::testing::Test {
    std::unique_ptr<AgentHTTPServer> server;
    std::vector<AgentHTTPServerState::Kind> states;

    void startWith(const AgentHTTPConnectionLimits& limits,
                   std::shared_ptr<AgentHTTPApplication> application = std::make_shared<FixedReply>())
    {
        server = std::make_unique<AgentHTTPServer>(0, std::move(application));
        server->setConnectionLimits(limits);
        server->setStateHandler([this](const AgentHTTPServerState& state) { states.push_back(state.kind); });
        server->start();
        ASSERT_NE(server->boundPort(), 0);
    }
    quint16 port() const { return server->boundPort(); }

    // A whole request from a client of its own, answered 404 by FixedReply.
    bool answersARequest(const QHostAddress& from = QHostAddress::LocalHost)
    {
        RawClient client(port(), from);
        if (!client.waitConnected())
            return false;
        client.send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
        return client.waitClosed() && client.received.startsWith("HTTP/1.1 404 Not Found\r\n");
    }
};

// A request not read whole by its deadline is closed without a reply, however its client
// trickles bytes; a request read in time is answered even when its reply comes after the
// deadline, and the server takes new requests throughout.
TEST_F(LimitsFixture, TheRequestDeadlineClosesUnfinishedRequestsOnly)
{
    class LateReply final : public AgentHTTPApplication {
    public:
        QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
        {
            if (request.path == QLatin1String("/late")) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(600ms);
                co_await timer;
            }
            co_return AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
        }
    };
    AgentHTTPConnectionLimits limits = testLimits();
    limits.requestDeadline = 300ms;
    startWith(limits, std::make_shared<LateReply>());

    RawClient silent(port());
    RawClient headOnly(port());
    RawClient bodyShort(port());
    RawClient late(port());
    ASSERT_TRUE(silent.waitConnected() && headOnly.waitConnected() && bodyShort.waitConnected() && late.waitConnected());
    headOnly.send("GET / HTTP/1.1\r\nHost: x\r\n");
    bodyShort.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    late.send("GET /late HTTP/1.1\r\n\r\n");

    // A client sending a byte on every turn of the loop until the server gives up on it.
    RawClient dripping(port());
    ASSERT_TRUE(dripping.waitConnected());
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        if (!dripping.closed)
            dripping.send("X");
    });
    dripping.send("GET / HTTP/1.1\r\nX-Slow: ");
    drip.start(20ms);

    for (RawClient* client : {&silent, &headOnly, &bodyShort, &dripping}) {
        EXPECT_TRUE(client->waitClosed(10000));
        EXPECT_EQ(client->received, QByteArray());
    }
    ASSERT_TRUE(late.waitClosed(10000));
    EXPECT_TRUE(late.received.startsWith("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_TRUE(answersARequest());
    EXPECT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
}

// A client whose connection is reset while its request is being answered lets its connection go
// by the request deadline, without waiting for the answer, which is then dropped; a client that
// stays gets its answer however late it comes. (A client that only ends its sending side is
// still answered: that is the end of its request, not its leaving.)
TEST_F(LimitsFixture, AClientLeavingWhileItsAnswerIsAwaitedLetsItsConnectionGo)
{
    AgentHTTPConnectionLimits limits = testLimits();
    limits.requestDeadline = 300ms;
    auto application = std::make_shared<GatedEcho>();
    startWith(limits, application);

    RawClient leaving(port());
    RawClient staying(port());
    ASSERT_TRUE(leaving.waitConnected() && staying.waitConnected());
    leaving.send("GET /leaving HTTP/1.1\r\n\r\n");
    staying.send("GET /staying HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return application->arrived == 2; }));
    TCPSocketControl::resetOnClose(leaving.socket.socketDescriptor());
    leaving.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 1; }, 10000));

    application->gate.finish();
    ASSERT_TRUE(staying.waitClosed(10000));
    EXPECT_TRUE(staying.received.endsWith("\r\n\r\n/staying"));
    EXPECT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
}

// A client that asks for a large reply and never reads it is closed once the reply has waited
// for it a deadline long; another client is served meanwhile, and a client that keeps reading
// gets the whole reply however long that takes.
TEST_F(LimitsFixture, AReplyTheClientDoesNotTakeWithinTheDeadlineClosesTheConnection)
{
    class LargeReply final : public AgentHTTPApplication {
    public:
        QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
        {
            AgentHTTPResponse response = AgentHTTPResponse::text(QStringLiteral("Not found"), 404);
            if (request.path == QLatin1String("/large"))
                response.body = QByteArray(16 * 1024 * 1024, 'x');
            co_return response;
        }
    };
    AgentHTTPConnectionLimits limits = testLimits();
    limits.requestDeadline = 2s;
    startWith(limits, std::make_shared<LargeReply>());

    // A socket of its own that the test never reads from, with a small receive buffer.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(stalled, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const QByteArray request = "GET /large HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.constData(), size_t(request.size()), 0), request.size());
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 1; }));

    // Served while the stalled reply waits.
    EXPECT_TRUE(answersARequest());
    // The stalled connection goes; the client sees the close once it reads.
    EXPECT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }, 10000));
    char buffer[65536];
    qint64 taken = 0;
    for (;;) {
        const ssize_t got = ::recv(stalled, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        taken += got;
    }
    EXPECT_LT(taken, 16 * 1024 * 1024);
    ::close(stalled);

    // A client that reads the same reply as it comes gets all of it.
    RawClient reader(port());
    ASSERT_TRUE(reader.waitConnected());
    reader.send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(reader.waitClosed(60000));
    EXPECT_TRUE(reader.received.startsWith("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_TRUE(reader.received.endsWith(QByteArray(1024, 'x')));
    EXPECT_GT(reader.received.size(), 16 * 1024 * 1024);
}

// Over either cap a new connection is closed as soon as it is accepted, not left waiting;
// other clients are still served, and once connections end new ones are taken again.
TEST_F(LimitsFixture, ConnectionsOverTheCapsAreClosedAtOnce)
{
    AgentHTTPConnectionLimits limits = testLimits();
    limits.maxConnections = 6;
    limits.maxConnectionsPerAddress = 4;
    startWith(limits);
    const QHostAddress first(QStringLiteral("127.0.0.1"));
    const QHostAddress second(QStringLiteral("127.0.0.2"));
    const QHostAddress third(QStringLiteral("127.0.0.3"));

    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>(port(), first));
        ASSERT_TRUE(held.back()->beginRequest());
    }
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 4; }));

    RawClient overPerAddress(port(), first);
    overPerAddress.beginRequest();
    ASSERT_TRUE(overPerAddress.waitClosed());
    EXPECT_EQ(overPerAddress.received, QByteArray());

    // Another address is still answered while the first holds its share.
    EXPECT_TRUE(answersARequest(second));
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<RawClient>(port(), second));
        ASSERT_TRUE(held.back()->beginRequest());
    }
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 6; }));

    RawClient overTotal(port(), third);
    overTotal.beginRequest();
    ASSERT_TRUE(overTotal.waitClosed());
    EXPECT_EQ(overTotal.received, QByteArray());
    for (const auto& client : held)
        EXPECT_FALSE(client->closed);

    held.clear();
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
    EXPECT_TRUE(answersARequest(first));
    EXPECT_TRUE(answersARequest(third));
}

// Connections are spread over the server's I/O threads, yet the caps count them all as one and
// every reply reaches the connection whose request it answers, however many wait at once.
TEST_F(LimitsFixture, ConnectionsOnEveryIOThreadShareTheCapsAndGetTheirOwnReplies)
{
    const int held = 8 * AgentHTTPServer::ioThreadCount();
    AgentHTTPConnectionLimits limits = testLimits();
    limits.maxConnections = held + 1;
    limits.maxConnectionsPerAddress = held;
    auto application = std::make_shared<GatedEcho>();
    startWith(limits, application);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < held; ++i)
        clients.push_back(std::make_unique<RawClient>(port()));
    for (int i = 0; i < held; ++i) {
        ASSERT_TRUE(clients[i]->waitConnected());
        clients[i]->send("GET /client/" + QByteArray::number(i) + " HTTP/1.1\r\n\r\n");
    }
    ASSERT_TRUE(waitUntil([&] { return application->arrived == held; }, 20000));
    EXPECT_EQ(server->activeConnectionCount(), std::size_t(held));

    RawClient overPerAddress(port());
    overPerAddress.beginRequest();
    ASSERT_TRUE(overPerAddress.waitClosed());
    EXPECT_EQ(overPerAddress.received, QByteArray());
    RawClient last(port(), QHostAddress(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(last.beginRequest());
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == std::size_t(held) + 1; }));
    RawClient overTotal(port(), QHostAddress(QStringLiteral("127.0.0.3")));
    overTotal.beginRequest();
    ASSERT_TRUE(overTotal.waitClosed());
    EXPECT_EQ(overTotal.received, QByteArray());

    application->gate.finish();
    for (int i = 0; i < held; ++i) {
        ASSERT_TRUE(clients[i]->waitClosed(20000)) << i;
        EXPECT_TRUE(clients[i]->received.startsWith("HTTP/1.1 200 OK\r\n")) << i;
        EXPECT_TRUE(clients[i]->received.endsWith("\r\n\r\n/client/" + QByteArray::number(i))) << i;
    }
    last.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
    EXPECT_EQ(server->bufferedRequestBytes(), 0);
}

// Vouches for the heads that carry "X-Vouched", for no other, as sent by the device it names;
// reads every body.
class VouchingApplication final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        co_return AgentHTTPResponse::text(QString::number(request.body.size()), 200);
    }
    AgentHTTPHeadVerdict judgeHead(const AgentHTTPRequest& head) override
    {
        AgentHTTPHeadVerdict verdict;
        const std::optional<QString> device = head.header(QStringLiteral("x-vouched"));
        verdict.vouched = device.has_value();
        verdict.device = device.value_or(QString());
        return verdict;
    }
};

// Bodies held back by several clients take their whole length from the budget once their heads
// are judged, each from its share: one vouched for from all of it, one that is not from the
// share of those. A body past what its share could ever hold is answered 413; one that only
// finds no room now is told to come back (503 with "Retry-After"), its body unread; neither is
// let into the room another holds. The budget is whole again afterwards.
TEST_F(LimitsFixture, BodiesTakeTheirRoomFromTheirShareAndAreToldToComeBackWhenItIsFull)
{
    AgentHTTPConnectionLimits limits = testLimits();
    limits.bufferedRequestBytes = 1024 * 1024;
    limits.unvouchedRequestBytes = 256 * 1024;
    startWith(limits, std::make_shared<VouchingApplication>());

    const auto head = [](qsizetype bodyBytes, bool vouched) {
        return "POST /upload HTTP/1.1\r\n" + QByteArray(vouched ? "X-Vouched: 1\r\n" : "")
            + "Content-Length: " + QByteArray::number(bodyBytes) + "\r\n\r\n";
    };
    const auto holding = [&](qsizetype bodyBytes, bool vouched) {
        auto client = std::make_unique<RawClient>(port());
        EXPECT_TRUE(client->waitConnected());
        client->send(head(bodyBytes, vouched) + "x");
        return client;
    };
    const auto refused = [&](qsizetype bodyBytes, bool vouched) {
        RawClient client(port());
        EXPECT_TRUE(client.waitConnected());
        client.send(head(bodyBytes, vouched) + "x");
        EXPECT_TRUE(client.waitClosed());
        return client.received;
    };
    const auto toldToComeBack = [](const QByteArray& reply) {
        return reply.startsWith("HTTP/1.1 503 ") && reply.contains("\r\nRetry-After: 1\r\n")
               && reply.endsWith("Server busy");
    };
    const auto tooLarge = [](const QByteArray& reply) {
        return reply.startsWith("HTTP/1.1 413 ") && reply.endsWith("Request too large");
    };

    // A stranger holds 200 KB of its share: another's 100 KB finds no room in it, though the
    // budget has, and a body past the share is too large whatever is free.
    const std::unique_ptr<RawClient> stranger = holding(200000, false);
    const qsizetype strangerBytes = 200000 + head(200000, false).size();
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == strangerBytes; }));
    EXPECT_TRUE(toldToComeBack(refused(100000, false)));
    EXPECT_TRUE(tooLarge(refused(300000, false)));

    // A vouched body takes its room from the rest of the budget; the next one that does not fit
    // now is told to come back, one past the whole budget is too large.
    const std::unique_ptr<RawClient> vouched = holding(700000, true);
    const qsizetype vouchedBytes = 700000 + head(700000, true).size();
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == strangerBytes + vouchedBytes; }));
    EXPECT_TRUE(toldToComeBack(refused(200000, true)));
    EXPECT_TRUE(tooLarge(refused(1100000, true)));
    EXPECT_FALSE(stranger->closed);
    EXPECT_FALSE(vouched->closed);

    // The room held is the holders' to finish into.
    vouched->send(QByteArray(700000 - 1, 'v'));
    ASSERT_TRUE(vouched->waitClosed());
    EXPECT_TRUE(vouched->received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(vouched->received.endsWith("\r\n\r\n700000"));

    stranger->socket.abort();
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0 && server->activeConnectionCount() == 0; }));
}

// Two devices' bodies hold the whole budget, each its own share of it: a third device's head
// is still read and its request without a body answered, since heads have room of their own; a
// device's further body is told to come back though another device's would still fit its share,
// and once that device's own request has ended, the same body is read.
TEST_F(LimitsFixture, HeadsHaveRoomOfTheirOwnAndADevicesBodiesLeaveRoomForOthers)
{
    AgentHTTPConnectionLimits limits = testLimits();
    limits.bufferedRequestBytes = 1024 * 1024;
    limits.deviceRequestBytes = 512 * 1024;
    startWith(limits, std::make_shared<VouchingApplication>());

    const auto head = [](qsizetype bodyBytes, const QByteArray& device) {
        return "POST /upload HTTP/1.1\r\nX-Vouched: " + device + "\r\nContent-Length: " + QByteArray::number(bodyBytes)
            + "\r\n\r\n";
    };
    // A body that makes the request, head and all, exactly half the budget: a device's share.
    const auto halfBody = [&](const QByteArray& device) { return 512 * 1024 - head(100000, device).size(); };
    const auto holding = [&](qsizetype bodyBytes, const QByteArray& device) {
        auto client = std::make_unique<RawClient>(port());
        EXPECT_TRUE(client->waitConnected());
        client->send(head(bodyBytes, device) + "x");
        return client;
    };
    const auto exchange = [&](const QByteArray& request) {
        RawClient client(port());
        EXPECT_TRUE(client.waitConnected());
        client.send(request);
        EXPECT_TRUE(client.waitClosed());
        return client.received;
    };

    const std::unique_ptr<RawClient> first = holding(halfBody("a"), "a");
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 512 * 1024; }));
    // The budget has room for this one, its device's share none.
    const QByteArray refused = exchange(head(100000, "a") + "x");
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503 ")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("\r\nRetry-After: 1\r\n"));
    const std::unique_ptr<RawClient> second = holding(halfBody("b"), "b");
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == limits.bufferedRequestBytes; }));

    for (const QByteArray& request : {QByteArray("GET /status HTTP/1.1\r\n\r\n"),
                                      QByteArray("GET /status HTTP/1.1\r\nX-Vouched: c\r\n\r\n")}) {
        const QByteArray answer = exchange(request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
        EXPECT_TRUE(answer.endsWith("\r\n\r\n0"));
    }
    EXPECT_FALSE(first->closed);
    EXPECT_FALSE(second->closed);

    first->send(QByteArray(halfBody("a") - 1, 'a'));
    ASSERT_TRUE(first->waitClosed());
    EXPECT_TRUE(first->received.startsWith("HTTP/1.1 200 OK\r\n"));
    const QByteArray retried = exchange(head(100000, "a") + QByteArray(100000, 'a'));
    EXPECT_TRUE(retried.startsWith("HTTP/1.1 200 OK\r\n")) << retried.left(200).toStdString();
    EXPECT_TRUE(retried.endsWith("\r\n\r\n100000"));

    second->socket.abort();
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0 && server->activeConnectionCount() == 0; }));
}

// A refusal that comes while the client is still sending reaches it whole: the server ends its
// side and drops what still arrives instead of resetting the connection, which would throw the
// reply away before the client read it.
TEST_F(LimitsFixture, ARefusalWhileTheClientStillSendsIsReadBeforeTheEnd)
{
    AgentHTTPConnectionLimits limits = testLimits();
    limits.bufferedRequestBytes = 64 * 1024;
    startWith(limits);

    const QByteArray request = "POST /upload HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n" + QByteArray(4000000, 'x');
    for (int attempt = 0; attempt < 8; ++attempt) {
        SCOPED_TRACE(attempt);
        RawClient client(port());
        ASSERT_TRUE(client.waitConnected());
        client.send(request);
        ASSERT_TRUE(client.waitClosed());
        EXPECT_TRUE(client.received.startsWith("HTTP/1.1 413 ")) << client.received.left(80).toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0 && server->activeConnectionCount() == 0; }));
    EXPECT_TRUE(answersARequest());
}

// A plain blocking socket of the test's own, connected to the server, that sends a part of a
// request and then keeps quiet: it takes nothing from the test process's heap, so the heap shows
// only what the server holds.
struct LimitsPartialRequestSender {
    int descriptor = -1;

    explicit LimitsPartialRequestSender(quint16 port)
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
    ~LimitsPartialRequestSender()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    // Sends as the server takes the bytes, the event loop running meanwhile.
    bool sendAll(const QByteArray& bytes) const
    {
        qsizetype sent = 0;
        bool failed = descriptor < 0;
        waitUntil([&] {
            while (!failed && sent < bytes.size()) {
                const ssize_t written = ::send(descriptor, bytes.constData() + sent, std::size_t(bytes.size() - sent),
                                               MSG_NOSIGNAL | MSG_DONTWAIT);
                if (written > 0)
                    sent += written;
                else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return false;
                else
                    failed = true;
            }
            return true;
        }, 20000);
        return !failed && sent == bytes.size();
    }
};

// Many connections each holding part of a request: the buffers that hold those parts are counted
// whole against the budget, so the memory they take is the memory the budget allows. Each part
// is a little over a power of two, where a buffer left to grow on its own would hold nearly twice
// what it was counted for. Large blocks are mapped, as the Agent has them, so the heap shows them
// whichever I/O thread allocated them.
TEST_F(LimitsFixture, PartialRequestsOfManyConnectionsHoldNoMoreThanTheyAreCounted)
{
    HeapTuning::returnLargeBlocksWhenFreed();
    constexpr int senders = 24;
    constexpr qsizetype part = 1100 * 1000;
    constexpr std::size_t margin = 4 * 1024 * 1024;
    AgentHTTPConnectionLimits limits = testLimits();
    startWith(limits);

    const QByteArray head = "POST /upload HTTP/1.1\r\nContent-Length: 4000000\r\n\r\n";
    const QByteArray request = head + QByteArray(part - head.size(), 'p');
    // The senders' own request is the test's memory, not the server's.
    const std::size_t before = testsupport::liveHeapBytes();
    std::vector<std::unique_ptr<LimitsPartialRequestSender>> clients;
    for (int i = 0; i < senders; ++i) {
        clients.push_back(std::make_unique<LimitsPartialRequestSender>(port()));
        ASSERT_TRUE(clients.back()->sendAll(request)) << i;
    }
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() >= senders * part; }, 20000))
        << server->bufferedRequestBytes();
    const std::size_t held = testsupport::liveHeapBytes() - before;
    const qsizetype counted = server->bufferedRequestBytes();
    EXPECT_LE(counted, limits.bufferedRequestBytes);
    EXPECT_LE(held, std::size_t(counted) + margin) << "held " << held << ", counted " << counted;

    clients.clear();
    ASSERT_TRUE(waitUntil([&] { return server->bufferedRequestBytes() == 0 && server->activeConnectionCount() == 0; }));
    EXPECT_TRUE(answersARequest());
}

// When the process has no descriptor left for a new connection the server rests and accepts
// again once connections end, instead of going down or spinning on the waiting connection.
TEST_F(LimitsFixture, AcceptingResumesWhenDescriptorsAreFreedAgain)
{
    AgentHTTPConnectionLimits limits = testLimits();
    limits.maxConnections = 1000;
    limits.maxConnectionsPerAddress = 1000;
    startWith(limits);
    const std::size_t before = testsupport::openSocketCount();
    std::atomic<int> pauses = 0;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.message.startsWith(QLatin1String("http.accept.paused")))
            ++pauses;
    });

    // The sanitizers check memory through a pipe the first time they meet a type at a call; with
    // no descriptor left they would report a fault that is not there. Both ways a connection
    // ends are taken once while descriptors are plenty.
    ASSERT_TRUE(answersARequest());
    {
        RawClient leaving(port());
        ASSERT_TRUE(leaving.waitConnected());
        leaving.send("GET / HTTP/1.1\r\n");
        leaving.socket.disconnectFromHost();
        ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }));
    }

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size() + 20;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // The attacker is another process, so only the server's side takes descriptors here.
    auto attacker = std::make_unique<QProcess>();
    attacker->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    attacker->start(QStringLiteral("python3"),
                   {QStringLiteral(OSTREL_TEST_SOURCE_DIR "/support/hostile_client.py"), QStringLiteral("hold"),
                    QStringLiteral("--port"), QString::number(port()), QStringLiteral("--connections"),
                    QStringLiteral("60"), QStringLiteral("--settle"), QStringLiteral("0.5")});
    ASSERT_TRUE(waitUntil([&] { return attacker->canReadLine(); }, 20000));
    const QByteArray report = attacker->readLine();
    // The server kept what it had descriptors for and left the rest in the queue.
    EXPECT_TRUE(waitUntil([&] { return server->activeConnectionCount() > 0; }));
    EXPECT_LT(server->activeConnectionCount(), 60u) << report.toStdString();

    attacker->closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return attacker->state() == QProcess::NotRunning; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return server->activeConnectionCount() == 0; }, 20000));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(answersARequest());
    AppLogger::setSink(nullptr);
    EXPECT_GE(pauses, 1);
    EXPECT_EQ(states, (std::vector<AgentHTTPServerState::Kind>{AgentHTTPServerState::Kind::Running}));
    EXPECT_TRUE(server->isStarted());
    attacker.reset();
    EXPECT_TRUE(waitUntil([&] { return testsupport::openSocketCount() <= before; }));
}

// A path a client chose cannot forge log lines or flood the log: each request's line is one
// line of bounded length, its control characters escaped.
TEST_F(LimitsFixture, PathsAreLoggedAsOneBoundedLine)
{
    startWith(testLimits());
    std::mutex mutex;
    QStringList parsedLines;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.message.contains(QLatin1String("http.request.parsed"))) {
            std::lock_guard lock(mutex);
            parsedLines.append(entry.message);
        }
    });
    struct PathCase {
        const char* name;
        QByteArray path;
        QString escaped;
    };
    const std::vector<PathCase> cases = {
        {"line_feed", "/a%0A" + AppLogger::subsystem().toUtf8() + ".HTTPServer:%20%5BERROR%5D%20forged", "/a\\ncom.kestrum"},
        {"carriage_return", "/a%0Dforged", "/a\\rforged"},
        {"escape", "/a%1B%5B31mred", "/a\\x1b[31mred"},
        {"placeholders", "/a%253%254", "path=/a%3%4 bodyBytes=0 remote="},
        // The longest a path can be is the head's bound; a longer one is refused unparsed.
        {"sixty_thousand", "/" + QByteArray(60000, 'a'), "...[58977 more]"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port());
        ASSERT_TRUE(client.waitConnected());
        client.send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(client.waitClosed(20000));
        EXPECT_TRUE(client.received.startsWith("HTTP/1.1 404 Not Found\r\n"));
    }
    AppLogger::setSink(nullptr);
    ASSERT_EQ(parsedLines.size(), qsizetype(cases.size()));
    for (qsizetype i = 0; i < parsedLines.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString& line = parsedLines.at(i);
        EXPECT_TRUE(line.contains(cases[i].escaped)) << line.left(300).toStdString();
        EXPECT_LT(line.size(), 1300);
        for (const QChar c : line)
            EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7f) << line.left(300).toStdString();
    }
}

} // namespace agenthttpserverlimitstest
