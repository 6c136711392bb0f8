// Every reply arrives whole over real loopback sockets, whatever the client does once its
// request is sent: bytes after it, a second request, ending its sending side, or never reading.
// Also the exchanges around a request: "Expect: 100-continue" and HEAD.
#include "transport/http/AgentHTTPServer.h"

#include "platform/memory/RecycledBuffers.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace agenthttpserverwholereplytest {

// A reply larger than the system's buffers on both sides, so that much of it is still on its
// way when the server closes.
const QByteArray kLargeBody = [] {
    QByteArray body(1536 * 1024, 'b');
    for (qsizetype i = 0; i < body.size(); i += 1000)
        body[i] = char('0' + (i / 1000) % 10);
    return body;
}();

// Answers "/large" with kLargeBody, "/huge" with more than the system buffers of a connection
// hold, and anything else with its method and path; holds its answers
// while `hold` is set. Refuses before the body a head that carries "x-refuse".
class LargeReplies final : public AgentHTTPApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        ++arrived;
        while (hold)
            co_await QCoro::sleepFor(5ms);
        methods.push_back(request.method);
        bodies.push_back(request.body);
        AgentHTTPResponse response = AgentHTTPResponse::text(request.method + QLatin1Char(' ') + request.path, 200);
        if (request.path == QLatin1String("/large"))
            response.body = kLargeBody;
        else if (request.path == QLatin1String("/huge"))
            response.body = QByteArray(16 * 1024 * 1024, 'h');
        else if (request.path == QLatin1String("/recycled")) {
            QByteArray body = RecycledBuffers::forReplies().take(kLargeBody.size());
            body.append(kLargeBody);
            recycledBody = body.constData();
            response.body = std::move(body);
        }
        response.headers.insert(QStringLiteral("X-Path"), request.path);
        co_return response;
    }
    std::optional<AgentHTTPResponse> refusalBeforeBody(const AgentHTTPRequest& head) override
    {
        ++headsJudged;
        if (head.header(QStringLiteral("x-refuse")))
            return AgentHTTPResponse::text(QStringLiteral("Unauthorized"), 401);
        return std::nullopt;
    }

    bool hold = false;
    const char* recycledBody = nullptr;
    int arrived = 0;
    int headsJudged = 0;
    std::vector<QString> methods;
    std::vector<QByteArray> bodies;
};

// A plain non-blocking socket of the test's own, so that it sends exactly the writes a case asks
// for and ends or resets exactly when told.
struct RawPeer {
    int descriptor = -1;
    QByteArray received;
    bool ended = false;
    bool reset = false;

    // With a receive buffer, the socket takes no more than about that much at a time.
    explicit RawPeer(quint16 port, int receiveBuffer = 0)
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }
    ~RawPeer()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    quint16 localPort() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    void send(const QByteArray& bytes) const
    {
        EXPECT_EQ(::send(descriptor, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }
    void endSending() const { ::shutdown(descriptor, SHUT_WR); }
    // Takes what has arrived.
    void take()
    {
        char piece[65536];
        while (!ended) {
            const ssize_t got = ::recv(descriptor, piece, sizeof piece, 0);
            if (got > 0) {
                received.append(piece, got);
            } else if (got == 0) {
                ended = true;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            } else if (errno != EINTR) {
                reset = errno == ECONNRESET;
                ended = true;
            }
        }
    }
    bool readToEnd(int timeoutMs = 30000)
    {
        return waitUntil([this] { take(); return ended; }, timeoutMs);
    }
};

// The server's side of a connection as the system lists it, by the two ports: its state and
// the bytes it still holds for the peer. None once the system has let go of it.
struct SystemSocket {
    int state = 0;
    qint64 queuedForPeer = 0;
};
std::optional<SystemSocket> systemSocket(quint16 localPort, quint16 remotePort)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 5)
                continue;
            const quint16 local = fields[1].split(':').last().toUShort(nullptr, 16);
            const quint16 remote = fields[2].split(':').last().toUShort(nullptr, 16);
            if (local != localPort || remote != remotePort)
                continue;
            return SystemSocket{fields[3].toInt(nullptr, 16), fields[4].split(':').first().toLongLong(nullptr, 16)};
        }
    }
    return std::nullopt;
}
constexpr int kCloseWait = 0x08;

struct WholeReplyFixture : ::testing::Test {
    std::shared_ptr<LargeReplies> application = std::make_shared<LargeReplies>();
    std::unique_ptr<AgentHTTPServer> server;

    void start(std::chrono::milliseconds requestDeadline = 60s)
    {
        server = std::make_unique<AgentHTTPServer>(0, application);
        AgentHTTPConnectionLimits limits;
        limits.requestDeadline = requestDeadline;
        server->setConnectionLimits(limits);
        server->start();
        ASSERT_NE(server->boundPort(), 0);
    }
    void TearDown() override
    {
        application->hold = false;
        server.reset();
    }
    quint16 port() const { return server->boundPort(); }
    // Sends the first part of a request and waits until the server has read it, so that the
    // rest arrives as a separate piece on a connection the server watches.
    void sendFirstPart(RawPeer& peer, const QByteArray& part)
    {
        peer.send(part);
        ASSERT_TRUE(waitUntil([this] { return server->bufferedRequestBytes() > 0; }));
    }
};

const QByteArray kLargeRequest = "GET /large HTTP/1.1\r\nHost: x\r\n\r\n";

// The reply GET /large gets, as it goes on the wire.
QByteArray largeReply()
{
    AgentHTTPResponse response = AgentHTTPResponse::text(QStringLiteral("GET /large"), 200);
    response.body = kLargeBody;
    response.headers.insert(QStringLiteral("X-Path"), QStringLiteral("/large"));
    return response.head() + response.body;
}

// Whatever a client sends after its request, or however it ends its sending, the whole reply
// reaches it, every time. Each case runs many times, since what it guards against is a race
// between the client's bytes and the server's close.
TEST_F(WholeReplyFixture, EveryReplyArrivesWholeWhateverFollowsTheRequest)
{
    struct Case {
        const char* name;
        std::function<void(WholeReplyFixture&, RawPeer&)> sendRequest;
    };
    const Case cases[] = {
        {"a stray CRLF after a request sent whole",
         [](WholeReplyFixture&, RawPeer& peer) {
             peer.send(kLargeRequest);
             peer.send("\r\n");
         }},
        {"a second pipelined request after a request sent whole",
         [](WholeReplyFixture&, RawPeer& peer) {
             peer.send(kLargeRequest);
             peer.send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n");
         }},
        {"a stray CRLF after a request sent in two writes",
         [](WholeReplyFixture& fixture, RawPeer& peer) {
             fixture.sendFirstPart(peer, kLargeRequest.left(10));
             peer.send(kLargeRequest.mid(10));
             peer.send("\r\n");
         }},
        {"a half-close after a request sent whole",
         [](WholeReplyFixture&, RawPeer& peer) {
             peer.send(kLargeRequest);
             peer.endSending();
         }},
        {"a half-close after a request sent in two writes",
         [](WholeReplyFixture& fixture, RawPeer& peer) {
             fixture.sendFirstPart(peer, kLargeRequest.left(10));
             peer.send(kLargeRequest.mid(10));
             peer.endSending();
         }},
        {"a half-close seen while the answer is awaited",
         [](WholeReplyFixture& fixture, RawPeer& peer) {
             fixture.application->hold = true;
             const int arrived = fixture.application->arrived;
             fixture.sendFirstPart(peer, kLargeRequest.left(10));
             peer.send(kLargeRequest.mid(10));
             ASSERT_TRUE(waitUntil([&] { return fixture.application->arrived == arrived + 1; }));
             peer.endSending();
             // The server's side has the end; its watch reports it at once.
             const quint16 local = peer.localPort();
             ASSERT_TRUE(waitUntil([&] {
                 const std::optional<SystemSocket> socket = systemSocket(fixture.port(), local);
                 return socket && socket->state == kCloseWait;
             }));
             QCoreApplication::processEvents();
             fixture.application->hold = false;
         }},
    };
    constexpr int kRounds = 12;
    start();
    const QByteArray expected = largeReply();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            RawPeer peer(port());
            c.sendRequest(*this, peer);
            ASSERT_TRUE(peer.readToEnd());
            EXPECT_FALSE(peer.reset);
            ASSERT_EQ(peer.received.size(), expected.size());
            ASSERT_TRUE(peer.received == expected);
        }
    }
    EXPECT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }));
    EXPECT_EQ(server->bufferedRequestBytes(), 0);
}

// A client that asks for a large reply and never reads it is let go at the write deadline with
// a reset: the system keeps nothing queued for it once the server has closed.
TEST_F(WholeReplyFixture, AClientThatNeverReadsLeavesNothingQueuedAfterTheDeadline)
{
    start(300ms);
    RawPeer stalled(port(), 4096);
    stalled.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
    const quint16 local = stalled.localPort();
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<SystemSocket> socket = systemSocket(port(), local);
        return socket && socket->queuedForPeer > 0;
    }));
    ASSERT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }, 20000));
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<SystemSocket> socket = systemSocket(port(), local);
        return !socket || socket->queuedForPeer == 0;
    }, 5000));
    stalled.readToEnd();
    EXPECT_TRUE(stalled.reset);
    EXPECT_LT(stalled.received.size(), 16 * 1024 * 1024);
}

// "Expect: 100-continue": a request the server will read is told to go on before its body is
// read, and its reply follows; one it will refuse gets its final reply at once, the body never
// asked for. An HTTP/1.0 client is never sent the interim reply.
TEST_F(WholeReplyFixture, ExpectContinueIsAnsweredBeforeTheBody)
{
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    start();
    {
        SCOPED_TRACE("read");
        RawPeer peer(port());
        peer.send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 11\r\n\r\n");
        ASSERT_TRUE(waitUntil([&] { peer.take(); return peer.received.size() >= interim.size() || peer.ended; }));
        EXPECT_EQ(peer.received, interim);
        EXPECT_EQ(application->arrived, 0);
        peer.send("hello world");
        ASSERT_TRUE(peer.readToEnd());
        EXPECT_TRUE(peer.received.startsWith(interim + "HTTP/1.1 200 OK\r\n")) << peer.received.toStdString();
        EXPECT_TRUE(peer.received.endsWith("\r\n\r\nPOST /upload"));
        ASSERT_EQ(application->bodies.size(), 1u);
        EXPECT_EQ(application->bodies.back(), "hello world");
    }
    struct Refusal {
        const char* name;
        QByteArray head;
        QByteArray statusLine;
        QByteArray body;
    };
    const Refusal refusals[] = {
        {"too large for the buffer",
         "POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 16777216\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n", "Request too large"},
        {"a length past the limit",
         "POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 16777217\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n", "Invalid content length"},
        {"refused by the application from its head",
         "POST /upload HTTP/1.1\r\nExpect: 100-continue\r\nX-Refuse: 1\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 401 Unauthorized\r\n", "Unauthorized"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        RawPeer peer(port());
        peer.send(refusal.head);
        ASSERT_TRUE(peer.readToEnd());
        EXPECT_TRUE(peer.received.startsWith(refusal.statusLine)) << peer.received.toStdString();
        EXPECT_TRUE(peer.received.endsWith("\r\n\r\n" + refusal.body)) << peer.received.toStdString();
    }
    EXPECT_EQ(application->arrived, 1);
    {
        SCOPED_TRACE("HTTP/1.0");
        RawPeer peer(port());
        peer.send("POST /old HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
        ASSERT_TRUE(peer.readToEnd());
        EXPECT_TRUE(peer.received.startsWith("HTTP/1.1 200 OK\r\n")) << peer.received.toStdString();
        EXPECT_EQ(application->bodies.back(), "abc");
    }
    EXPECT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }));
    EXPECT_EQ(server->bufferedRequestBytes(), 0);
}

// A HEAD request gets the head the same GET would get, Content-Length included, and no body;
// the application sees the HEAD.
TEST_F(WholeReplyFixture, HeadGetsTheHeadOfTheGetReplyWithoutItsBody)
{
    start();
    RawPeer peer(port());
    peer.send("HEAD /large HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(peer.readToEnd());
    AgentHTTPResponse expected = AgentHTTPResponse::text(QStringLiteral("HEAD /large"), 200);
    expected.body = kLargeBody;
    expected.headers.insert(QStringLiteral("X-Path"), QStringLiteral("/large"));
    EXPECT_EQ(peer.received, expected.head());
    EXPECT_TRUE(peer.received.contains("Content-Length: " + QByteArray::number(kLargeBody.size()) + "\r\n"));
    ASSERT_EQ(application->methods.size(), 1u);
    EXPECT_EQ(application->methods.front(), QStringLiteral("HEAD"));
}

// Once a long reply has been sent, its memory is kept for a later reply rather than handed back
// to the system; the next long reply's buffer is the same memory, and the client got every byte.
TEST_F(WholeReplyFixture, ALongReplysMemoryIsKeptForALaterOneOnceSent)
{
    start();
    RecycledBuffers& buffers = RecycledBuffers::forReplies();
    while (buffers.keptBytes() > 0)
        (void)buffers.take(256 * 1024);
    RawPeer peer(port());
    peer.send("GET /recycled HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(peer.readToEnd());
    EXPECT_TRUE(peer.received.endsWith(kLargeBody));
    ASSERT_NE(application->recycledBody, nullptr);
    ASSERT_TRUE(waitUntil([&] { return buffers.keptBytes() >= kLargeBody.size(); }));
    EXPECT_EQ(buffers.take(kLargeBody.size()).constData(), application->recycledBody);
}

// Every reply to a HEAD is its head alone, also a refusal made before the request reaches the
// application, whatever the letter case of the method.
TEST_F(WholeReplyFixture, AHeadRefusedBeforeItIsHandedOnGetsNoBody)
{
    struct Refusal {
        const char* name;
        QByteArray request;
        AgentHTTPResponse reply;
    };
    const Refusal refusals[] = {
        {"a target that does not parse", "HEAD /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
         AgentHTTPResponse::text(QStringLiteral("Invalid request line"), 400)},
        {"a length past the limit", "head / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n",
         AgentHTTPResponse::text(QStringLiteral("Invalid content length"), 413)},
        {"a length past the limit, told before the body",
         "HEAD / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 16777216\r\n\r\n",
         AgentHTTPResponse::text(QStringLiteral("Request too large"), 413)},
        {"header fields past their bound", "HEAD / HTTP/1.1\r\nX-Long: " + QByteArray(70 * 1024, 'a'),
         AgentHTTPResponse::text(QStringLiteral("Request header fields too large"), 431)},
    };
    start();
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        RawPeer peer(port());
        peer.send(refusal.request);
        ASSERT_TRUE(peer.readToEnd());
        EXPECT_EQ(peer.received, refusal.reply.head()) << peer.received.left(200).toStdString();
    }
    EXPECT_EQ(application->arrived, 0);
}

} // namespace agenthttpserverwholereplytest
