/*
 * Runs an AgentHTTPServer on loopback and checks it from both ends: the bytes a real client
 * receives and what the application, the state handler and the log record. ServerFixture owns the
 * application and the server; a test calls build, adjusts limits, reply or opener, then starts the
 * server and connects Client objects. The client sockets live on the test's own thread and move
 * only while its event loop runs, so steps that depend on the network are waited for with
 * waitUntil. The application's fields have no lock and tests use them directly, whereas the opener
 * and the log sink guard their records with a mutex.
 */
#include "transport/http/AgentHTTPServer.h"
#include "transport/http/AgentHTTPConnectionLedger.h"
#include "transport/http/AgentHTTPStreamOpener.h"
#include "platform/net/TCPSocketControl.h"

#include "support/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <sys/socket.h>

using testsupport::waitUntil;

namespace {

// The base is virtual so that StreamingApplication can join this class with the stream interfaces
// and share one AgentHTTPApplication with those that derive from it virtually too.
class StubApplication : public virtual AgentHTTPApplication {
public:
    // The coroutine uses this object again after each sleep, so the application has to outlive a
    // held handler, even when the server is already gone.
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        // Recorded before the first suspension, so a test that sees one request here while replies
        // are held knows the handler is waiting.
        requests.push_back(request);
        ++pending;
        // Holds the reply back until released, so a test can act while the handler is pending.
        while (holdReplies)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        // Counted down before the throw as well, so that release() does not wait for a handler
        // that ends with an exception.
        --pending;
        if (throwInstead)
            throw std::runtime_error("handler broke");
        // A copy: the task takes what it returns by moving it, and the reply serves every request.
        AgentHTTPResponse copy = reply;
        co_return copy;
    }

    std::vector<AgentHTTPRequest> requests;
    AgentHTTPResponse reply = AgentHTTPResponse::text(QStringLiteral("hello"), 200);
    bool holdReplies = false;
    bool throwInstead = false;
    int pending = 0;

    // The flag has to be cleared before the wait: a held handler looks at it about every 10 ms and
    // lowers pending only after leaving its loop.
    void release()
    {
        holdReplies = false;
        waitUntil([this] { return pending == 0; });
    }
};

// An application that also takes streams; the stream opener below stands in for the real ones.
class StreamingApplication final : public StubApplication, public AgentSSEApplication, public AgentWebSocketApplication {
public:
    QCoro::Task<AgentHTTPResponse> handle(AgentHTTPRequest request) override
    {
        // Records only the requests that the server did not hand to the opener, which lets a test
        // tell the two routes apart by the size of requests.
        return StubApplication::handle(std::move(request));
    }
    // RecordingOpener never calls this or acceptWebSocket; the tests need only that the
    // application has the stream interfaces.
    QCoro::Task<bool> acceptSSE(AgentHTTPRequest, std::shared_ptr<AgentSSEConnection>) override { co_return true; }
    QCoro::Task<bool> acceptWebSocket(AgentHTTPRequest, std::shared_ptr<AgentWebSocketConnection>) override
    {
        co_return true;
    }
};

// Keeps each socket and its place in the caps without speaking any protocol, so a test decides
// when the place is released and when the socket goes. The four vectors grow together, and the
// same index in each belongs to the same stream.
class RecordingOpener final : public AgentHTTPStreamOpener {
public:
    void openEventStream(QTcpSocket* socket, AgentHTTPRequest request, AppLogger,
                         std::shared_ptr<AgentHTTPConnectionPlace> place) override
    {
        keep("sse", socket, request, std::move(place));
    }
    void openWebSocket(QTcpSocket* socket, AgentHTTPRequest request, AppLogger,
                       std::shared_ptr<AgentHTTPConnectionPlace> place) override
    {
        keep("websocket", socket, request, std::move(place));
    }
    // The streams have become streams: their places in the caps are given back.
    void takeAll()
    {
        // The places are released but stay in the vector; the sockets remain open, which separates
        // giving up a place from closing a connection.
        std::lock_guard lock(mutex);
        for (const auto& place : places)
            place->release();
    }
    // The opener owns the sockets it took; they go on the server's thread.
    void closeAll()
    {
        // Atomic because the signal is handled directly on the thread that deletes the socket,
        // while this thread reads the count.
        std::atomic<int> destroyed = 0;
        for (QTcpSocket* socket : sockets) {
            QObject::connect(socket, &QObject::destroyed, [&destroyed] { ++destroyed; });
            // A socket may be deleted only on the thread it lives on, so the deletion is queued to
            // that thread's event loop.
            socket->deleteLater();
        }
        // The lambdas hold a reference to the local counter, so the function has to stay here
        // until each socket has gone. The vector is read without the lock, so call this only when
        // no more streams can arrive; the test stops the server first.
        waitUntil([&] { return destroyed == int(sockets.size()); });
        sockets.clear();
    }

    std::mutex mutex;
    std::vector<std::string> kinds;
    std::vector<QString> paths;
    std::vector<QTcpSocket*> sockets;
    std::vector<std::shared_ptr<AgentHTTPConnectionPlace>> places;
    // Starts true and is turned false by a bad handover, after which nothing sets it back, so one
    // look at the end covers every stream.
    std::atomic<bool> onServerThread{true};

private:
    void keep(const std::string& kind, QTcpSocket* socket, const AgentHTTPRequest& request,
              std::shared_ptr<AgentHTTPConnectionPlace> place)
    {
        std::lock_guard lock(mutex);
        // Two conditions of the handover: the call comes on the socket's own thread, and the
        // socket has no parent that could delete it behind the new owner's back.
        if (QThread::currentThread() != socket->thread() || socket->parent() != nullptr)
            onServerThread = false;
        kinds.push_back(kind);
        paths.push_back(request.path);
        sockets.push_back(socket);
        places.push_back(std::move(place));
    }
};

// A real client on the main thread: sends the pieces (pausing between them), then collects the
// reply until the server closes.
struct Client {
    QTcpSocket socket;
    // Gathers whatever has arrived so far; tests also watch it to learn that a reply has begun.
    QByteArray received;

    explicit Client(quint16 port)
    {
        // The handler captures this object's address, so a Client must stay where it was made;
        // tests that keep many hold them by unique_ptr.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        // An empty write buffer means that the system has taken the bytes, not that the server has
        // read them.
        waitUntil([this] { return socket.bytesToWrite() == 0; }, 30000);
    }
    bool waitForClose(int timeoutMs = 10000)
    {
        const bool closed = waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
        // Picks up bytes still in the socket's buffer after the close, so that received is whole
        // before a test compares it.
        received += socket.readAll();
        return closed;
    }
    // The condition is never true, so this lasts the full time while the event loop goes on
    // serving the sockets.
    void pause(int ms) { waitUntil([] { return false; }, ms); }
};

// The expected head comes from the response's own head(), so comparisons made with this do not pin
// the header text; AnswersAPlainRequestAndCloses spells that out byte by byte.
QByteArray replyBytes(const AgentHTTPResponse& response)
{
    return response.head() + response.body;
}

struct ServerFixture : ::testing::Test {
    std::shared_ptr<StubApplication> application = std::make_shared<StubApplication>();
    std::unique_ptr<AgentHTTPServer> server;
    std::vector<AgentHTTPServerState> reports;
    std::vector<AppLogger::Entry> logs;
    // Guards logs, because the sink runs on whichever thread writes the entry.
    std::mutex logMutex;

    void SetUp() override
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            std::lock_guard lock(logMutex);
            logs.push_back(entry);
        });
    }
    void TearDown() override
    {
        // A handler still waiting would never finish: let it, so nothing is left behind.
        application->release();
        // The server goes before the sink is removed, so entries written while it shuts down still
        // have somewhere to go. The sink must then be cleared because it captures this fixture,
        // which is about to be destroyed.
        server.reset();
        AppLogger::setSink(nullptr);
    }

    // Only creates the server, leaving room to set limits or an opener before the start. A null
    // app keeps the default stub, and port 0 lets the system pick a free port, so tests do not
    // collide.
    void build(std::shared_ptr<StubApplication> app = nullptr, quint16 port = 0)
    {
        if (app)
            application = std::move(app);
        server = std::make_unique<AgentHTTPServer>(port, application);
        server->setStateHandler([this](const AgentHTTPServerState& state) { reports.push_back(state); });
    }
    quint16 startServer()
    {
        server->start();
        EXPECT_TRUE(waitUntil([this] { return server->isStarted(); }));
        return server->boundPort();
    }
    bool logged(const QString& text)
    {
        std::lock_guard lock(logMutex);
        return std::any_of(logs.begin(), logs.end(), [&](const auto& e) { return e.message.contains(text); });
    }
};

TEST_F(ServerFixture, AnswersAPlainRequestAndCloses)
{
    build();
    application->reply.headers.insert(QStringLiteral("X-Extra"), QStringLiteral("1"));
    Client client(startServer());
    // Read while connected, since Qt resets the local port once the socket is closed, and it is
    // needed later to check remoteAddress.
    const quint16 clientPort = client.socket.localPort();
    client.send("GET /api/v2/health?verbose HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(client.waitForClose());

    EXPECT_EQ(client.received, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n"
                               "Content-Type: text/plain; charset=utf-8\r\nX-Extra: 1\r\n\r\nhello");
    ASSERT_EQ(application->requests.size(), 1u);
    const AgentHTTPRequest& request = application->requests.front();
    EXPECT_EQ(request.path, QStringLiteral("/api/v2/health"));
    // A key without "=" is present with an empty value. The fallback "absent" would come back if
    // the key had been dropped, so the two cases cannot be confused.
    EXPECT_EQ(request.query.value(QStringLiteral("verbose"), QStringLiteral("absent")), QString());
    EXPECT_EQ(request.remoteAddress, QStringLiteral("127.0.0.1:%1").arg(clientPort));
    EXPECT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }));
    EXPECT_TRUE(logged(QStringLiteral("http.response.sent status=200 error=nil")));
}

TEST_F(ServerFixture, AnswersARequestSentInPiecesWithPauses)
{
    build();
    Client client(startServer());
    // The cuts fall inside the method, inside a header name, before the last byte of the blank
    // line and inside the body. The declared 11 bytes are the 6 of "hello " and the 5 of "world".
    for (const QByteArray& piece : {QByteArray("PO"), QByteArray("ST /echo HTTP/1.1\r\nContent-Le"),
                                   QByteArray("ngth: 11\r\n\r"), QByteArray("\nhello "), QByteArray("world")}) {
        // Still being connected before each piece shows that the server neither answered nor gave
        // up on an incomplete request.
        EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);
        client.send(piece);
        // The gap lets the server read each piece by itself; sent back to back, they could arrive
        // as one.
        client.pause(150);
    }
    ASSERT_TRUE(client.waitForClose());
    ASSERT_EQ(application->requests.size(), 1u);
    EXPECT_EQ(application->requests.front().body, QByteArray("hello world"));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct RefusalCase {
    const char* name;
    QByteArray request;
    QByteArray reply;
};

// GoogleTest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServerRefusals : public ServerFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServerRefusals, AnswersMalformedRequestsItself)
{
    build();
    Client client(startServer());
    client.send(GetParam().request);
    ASSERT_TRUE(client.waitForClose());
    EXPECT_EQ(client.received, GetParam().reply);
    EXPECT_TRUE(application->requests.empty());
}

// The first case declares 16777217 bytes, which is 16 * 1024 * 1024 + 1, and sends none of them,
// so the refusal has to come from the head alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerRefusals,
    ::testing::Values(
        RefusalCase{"declared_length_over_16_MiB", "POST /p HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n",
                    replyBytes(AgentHTTPResponse::text(QStringLiteral("Invalid content length"), 413))},
        RefusalCase{"malformed_request_line", "GET\r\n\r\n",
                    replyBytes(AgentHTTPResponse::text(QStringLiteral("Invalid request line"), 400))},
        RefusalCase{"head_not_utf8", "GET /\xff HTTP/1.1\r\n\r\n",
                    replyBytes(AgentHTTPResponse::text(QStringLiteral("Invalid request encoding"), 400))},
        RefusalCase{"websocket_upgrade_the_application_cannot_take",
                    "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: k\r\n\r\n",
                    replyBytes(AgentHTTPResponse::text(QStringLiteral("Invalid WebSocket upgrade request"), 400))}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A Content-Length of digits (blanks around it aside, leading zeros being digits) is read as the
// body's length; any other is refused with 400 and the connection closed, at once, whether or not
// a body follows, as other malformed heads are.
TEST_F(ServerFixture, ReadsALengthOfDigitsOnlyAndRefusesAnyOther)
{
    build();
    const quint16 port = startServer();
    struct Case {
        const char* length;
        bool read;
    };
    const Case cases[] = {{"+5", false}, {"5 ", true},   {"0x5", false}, {"5,5", false},
                          {"-1", false}, {"1e1", false}, {"05", true}};
    const QByteArray refused = replyBytes(AgentHTTPResponse::text(QStringLiteral("Invalid content length"), 400));
    for (const Case& c : cases) {
        // With no body sent, a refusal shows that the server did not wait for one. Five refused
        // lengths with two bodies each and two accepted lengths with one make 12 connections.
        for (const QByteArray& body : {QByteArray(), QByteArray("hello")}) {
            SCOPED_TRACE(std::string("Content-Length: \"") + c.length + "\", body \"" + body.toStdString() + "\"");
            // An accepted length of 5 with nothing after it would leave the server waiting for the
            // body, so there is no prompt answer to check.
            if (c.read && body.isEmpty())
                continue;
            application->requests.clear();
            Client client(port);
            client.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray(c.length) + "\r\n\r\n" + body);
            ASSERT_TRUE(client.waitForClose());
            if (!c.read) {
                EXPECT_EQ(client.received, refused);
                EXPECT_TRUE(application->requests.empty());
                continue;
            }
            EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n")) << client.received.toStdString();
            ASSERT_EQ(application->requests.size(), 1u);
            EXPECT_EQ(application->requests.front().body, "hello");
        }
    }
}

TEST_F(ServerFixture, RefusesARequestThatOutgrowsTheBuffer)
{
    build();
    Client client(startServer());
    // A body of exactly 16 MiB is allowed by its length, but head and body together are over.
    client.send("PUT /f HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n" + QByteArray(16 * 1024 * 1024, 'x'));
    // The head is 45 bytes, so the request comes to 16777216 + 45 = 16777261 bytes. Sending that
    // much can be slow, hence the longer wait.
    ASSERT_TRUE(client.waitForClose(60000));
    EXPECT_EQ(client.received, replyBytes(AgentHTTPResponse::text(QStringLiteral("Request too large"), 413)));
    EXPECT_TRUE(application->requests.empty());
}

TEST_F(ServerFixture, NeverAnswersASecondPipelinedRequest)
{
    build();
    Client client(startServer());
    client.send("GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.waitForClose());
    // The body "hello" does not contain this text, so the count is the number of status lines,
    // that is, of replies.
    EXPECT_EQ(client.received.count("HTTP/1.1"), 1);
    ASSERT_EQ(application->requests.size(), 1u);
    EXPECT_EQ(application->requests.front().path, QStringLiteral("/first"));
}

TEST_F(ServerFixture, PeerLeavingBeforeTheRequestIsCompleteGetsNoReply)
{
    build();
    startServer();
    {
        // The head lacks its blank line when the client leaves. disconnectFromHost ends the
        // connection in order, which the log shows as complete without an error, unlike a reset.
        Client client(server->boundPort());
        client.send("GET /partial HTTP/1.1\r\nHost: x\r\n");
        client.socket.disconnectFromHost();
    }
    EXPECT_TRUE(waitUntil([this] { return logged(QStringLiteral("http.receive.end complete=true error=nil")); }));
    EXPECT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }));
    EXPECT_TRUE(application->requests.empty());
}

// Many connections at once, each leaving at another point: before its head is complete, by
// ending only its sending side once the reply has begun (it still reads the rest), while the
// reply is on its way, or not at all. The reply is larger than the system buffers, so it is written in parts
// as the clients take it. Those who stay get every byte; the others free their connections; the
// server keeps answering.
TEST_F(ServerFixture, ClientsLeavingAtEveryPointLeaveTheServerServing)
{
    enum class Leaves { midHead, halfClosesOnceTheReplyBegins, whileTheReplyArrives, never };
    struct Case {
        const char* name;
        Leaves leaves;
        bool getsTheReply;
    };
    const Case cases[] = {
        {"resets in the middle of its head", Leaves::midHead, false},
        {"ends its sending side once the reply begins", Leaves::halfClosesOnceTheReplyBegins, true},
        {"resets while the reply arrives", Leaves::whileTheReplyArrives, false},
        {"stays to the end", Leaves::never, true},
    };
    constexpr int perCase = 8;
    build();
    application->reply = AgentHTTPResponse::text(QString(2 * 1024 * 1024, QLatin1Char('r')), 200);
    const quint16 port = startServer();
    // Built now because the application's reply is replaced near the end of the test.
    const QByteArray expected = replyBytes(application->reply);
    // The option has to be set before abort(), which closes the socket and gives up its
    // descriptor.
    const auto reset = [](Client& client) {
        TCPSocketControl::resetOnClose(client.socket.socketDescriptor());
        client.socket.abort();
    };

    std::vector<std::pair<const Case*, std::unique_ptr<Client>>> clients;
    // All 32 connections, 8 for each case, are open before the first one leaves, so those leaving
    // and those staying overlap.
    for (const Case& c : cases) {
        for (int i = 0; i < perCase; ++i) {
            auto client = std::make_unique<Client>(port);
            client->send(c.leaves == Leaves::midHead ? QByteArray("GET /partial HTTP/1.1\r\nHost: x")
                                                     : QByteArray("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
            clients.emplace_back(&c, std::move(client));
        }
    }
    for (auto& [c, client] : clients) {
        if (c->leaves == Leaves::midHead)
            reset(*client);
    }
    for (auto& [c, client] : clients) {
        if (c->leaves != Leaves::whileTheReplyArrives && c->leaves != Leaves::halfClosesOnceTheReplyBegins)
            continue;
        // The first bytes prove that the reply is under way; leaving earlier would test a pending
        // handler instead.
        EXPECT_TRUE(waitUntil([&client = client] { return !client->received.isEmpty(); }));
        if (c->leaves == Leaves::whileTheReplyArrives)
            reset(*client);
        else
            ::shutdown(int(client->socket.socketDescriptor()), SHUT_WR);
    }
    for (auto& [c, client] : clients) {
        if (!c->getsTheReply)
            continue;
        SCOPED_TRACE(c->name);
        EXPECT_TRUE(client->waitForClose());
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
        // text.
        EXPECT_TRUE(client->received == expected) << client->received.size() << " of " << expected.size() << " bytes";
    }
    EXPECT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }));
    // The unfinished heads of the clients that reset must have been taken off the count too.
    EXPECT_EQ(server->bufferedRequestBytes(), 0);

    application->reply = AgentHTTPResponse::text(QStringLiteral("still here"), 200);
    Client next(port);
    next.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(next.waitForClose());
    EXPECT_EQ(next.received, replyBytes(application->reply));
}

TEST_F(ServerFixture, StopDuringAPendingHandlerClosesTheConnectionAndDropsTheLateReply)
{
    build();
    application->holdReplies = true;
    Client client(startServer());
    client.send("GET /slow HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([this] { return application->requests.size() == 1; }));

    server->stop();
    // Checked without waiting: stop() has to have dropped the connection from the count by the
    // time it returns.
    EXPECT_EQ(server->activeConnectionCount(), 0u);
    ASSERT_TRUE(client.waitForClose());
    EXPECT_TRUE(client.received.isEmpty());

    // Lets the handler finish after the stop, so that its reply really exists and has its chance
    // to be sent before the log is checked.
    application->release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(logged(QStringLiteral("http.response.send ")));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().kind, AgentHTTPServerState::Kind::Stopped);
}

// A peer that resets its connection lets it go by the request deadline, without waiting for the
// reply. (One that only ends its sending side still gets its reply.)
TEST_F(ServerFixture, ReplyAfterThePeerLeftIsDropped)
{
    build();
    application->holdReplies = true;
    AgentHTTPConnectionLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(300);
    // Set before the start, so that the connection made below has the short deadline.
    server->setConnectionLimits(limits);
    startServer();
    {
        Client client(server->boundPort());
        client.send("GET /slow HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(waitUntil([this] { return application->requests.size() == 1; }));
        TCPSocketControl::resetOnClose(client.socket.socketDescriptor());
        client.socket.abort();
    }
    // The handler is still held here, so the count can reach zero only if the connection goes
    // without its reply.
    EXPECT_TRUE(waitUntil([this] { return server->activeConnectionCount() == 0; }));
    application->release();
    QCoreApplication::processEvents();

    // The server keeps serving.
    application->holdReplies = false;
    Client next(server->boundPort());
    next.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(next.waitForClose());
    EXPECT_TRUE(next.received.startsWith("HTTP/1.1 200 OK"));
}

TEST_F(ServerFixture, DestroyingTheServerDuringAPendingHandlerIsHarmless)
{
    build();
    application->holdReplies = true;
    Client client(startServer());
    client.send("GET /slow HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitUntil([this] { return application->requests.size() == 1; }));
    // The handler is suspended at this point. The fixture's own pointer keeps the application
    // alive, so the coroutine can still resume into it after the server is gone.
    server.reset();
    application->release();
    QCoreApplication::processEvents();
    EXPECT_TRUE(client.waitForClose());
}

TEST_F(ServerFixture, AHandlerThatThrowsClosesItsConnection)
{
    build();
    application->throwInstead = true;
    Client client(startServer());
    client.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.waitForClose());
    // No error reply is sent: the client sees only the close, and the reason goes to the log.
    EXPECT_TRUE(client.received.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("http.response.failed error=handler broke")));
}

TEST_F(ServerFixture, ReportsItsLifeToTheOwner)
{
    build();
    // Stopping a server that was never started still gives one Stopped report, before stop()
    // returns.
    server->stop();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, AgentHTTPServerState::Kind::Stopped);

    startServer();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, AgentHTTPServerState::Kind::Running);
    const quint16 port = server->boundPort();
    EXPECT_NE(port, 0);

    // A second start while listening changes nothing.
    server->start();
    QCoreApplication::processEvents();
    EXPECT_EQ(server->boundPort(), port);
    EXPECT_EQ(reports.size(), 2u);

    // Stop followed at once by start: the old listener's reports do not touch the new one.
    server->stop();
    server->start();
    // The count goes from 2 to 4: one Stopped and one Running. A late report from the old listener
    // would make a fifth, which the check after processEvents would catch.
    ASSERT_TRUE(waitUntil([this] { return reports.size() == 4; }));
    EXPECT_EQ(reports[2].kind, AgentHTTPServerState::Kind::Stopped);
    EXPECT_EQ(reports[3].kind, AgentHTTPServerState::Kind::Running);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_TRUE(server->isStarted());
    // Only checked for being non-zero, since with port 0 the system may choose another port for
    // the new listener.
    EXPECT_NE(server->boundPort(), 0);

    Client client(server->boundPort());
    client.send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(client.waitForClose());
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK"));
}

TEST_F(ServerFixture, APortInUseFailsTheStartWithTheListenerText)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    build(nullptr, occupant.serverPort());
    try {
        server->start();
        FAIL() << "start() on a busy port must throw";
    } catch (const AgentHTTPServerError& error) {
        EXPECT_EQ(error.kind(), AgentHTTPServerError::Kind::ListenerCreationFailed);
        EXPECT_EQ(error.message(), QStringLiteral("Unable to create Agent listener: The bound address is already in use"));
    }
    QCoreApplication::processEvents();
    // The failure reaches the caller as an exception only; the state handler hears nothing of it.
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(server->isStarted());

    // Once the port is free the owner may start again.
    occupant.close();
    server->start();
    EXPECT_TRUE(waitUntil([this] { return server->isStarted(); }));
}

TEST_F(ServerFixture, HandsStreamRequestsToTheOpenerAndForgetsThem)
{
    auto streaming = std::make_shared<StreamingApplication>();
    build(streaming);
    auto opener = std::make_shared<RecordingOpener>();
    // Set before the start, so that the first stream request already finds it.
    server->setStreamOpener(opener);
    const quint16 port = startServer();

    Client events(port);
    events.send("GET /api/v2/events HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n");
    Client socket(port);
    socket.send("GET /api/v2/sessions/s/stream HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // Asks for an event stream on another path and gets an ordinary reply, so the Accept header
    // alone does not make a request a stream.
    Client other(port);
    other.send("GET /api/v2/other HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n");
    ASSERT_TRUE(other.waitForClose());
    EXPECT_TRUE(other.received.startsWith("HTTP/1.1 200 OK"));

    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(opener->mutex);
        return opener->sockets.size() == 2;
    }));
    EXPECT_TRUE(opener->onServerThread);
    {
        std::lock_guard lock(opener->mutex);
        std::vector<std::string> kinds = opener->kinds;
        // The two handovers may come in either order, so the kinds are sorted before they are
        // compared.
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, (std::vector<std::string>{"sse", "websocket"}));
    }
    // Until the opener has made streams of them, they count as the connections they were.
    EXPECT_EQ(server->activeConnectionCount(), 2u);
    opener->takeAll();
    EXPECT_EQ(server->activeConnectionCount(), 0u);

    // Stopping the server leaves the streams to their new owner.
    server->stop();
    // Gives a close time to reach the clients; without it their state could still read as
    // connected just because the news had not arrived.
    events.pause(200);
    EXPECT_EQ(events.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(socket.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(events.received.isEmpty());
    EXPECT_EQ(streaming->requests.size(), 1u);

    // Has to come before the fixture destroys the server, because the queued deletions need the
    // event loop of the thread the sockets live on.
    opener->closeAll();
    EXPECT_TRUE(events.waitForClose());
}

} // namespace
