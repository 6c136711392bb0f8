// The live streams end to end: the HTTP server hands event-stream requests and WebSocket
// upgrades to the stream opener, a small front registers them with the hub, and independent
// clients (curl, Python's websockets, a raw socket) read them over loopback.
#include "core/store/ModelContainerFactory.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/RealtimeStreamFront.h"
#include "transport/realtime/StreamTestPeer.h"

#include <QProcess>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// Fixture that gives each test its own hub, front and server, with the clients connecting over
// loopback. Tests start a client, wait until its output shows that its stream is open, act on the
// hub directly, then check what the client printed. Waiting first matters because clients start
// asynchronously: a hub call made too early would find no stream to reach.
class AgentRealtimeStreamsTest : public testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_shared<RealtimeStreamFront>(hub);
        // Port 0 lets the system choose a free port, so runs don't collide; boundPort() gives the
        // real one once the server has started.
        server = std::make_unique<AgentHTTPServer>(0, application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(application, 100ms));
        server->start();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_NE(server->boundPort(), 0);
    }

    void TearDown() override
    {
        // The processes have no QObject parent, so this loop is what frees them. Each is killed
        // and waited for first, so that no QProcess is deleted while its program still runs.
        for (QProcess* process : processes) {
            process->kill();
            process->waitForFinished();
            delete process;
        }
        // The shutdown test has already called this once, so shutdown() has to tolerate a second
        // call.
        hub.shutdown();
        // The streams' socket sides go on the server's thread before it ends.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        server.reset();
    }

    QString url(const QString& scheme, const QString& path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server->boundPort()).arg(path);
    }

    QProcess* run(const QString& program, const QStringList& arguments)
    {
        auto* process = new QProcess;
        // Keeps standard error out of the text waitForLine() searches, and leaves it to be read
        // separately for the failure messages.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // Returns before the program is running. A program that can't be started shows up later,
        // as a waitForLine() that times out.
        process->start(program, arguments);
        processes.push_back(process);
        return process;
    }

    // Waits for a line of the process's output that starts with the prefix; returns it.
    static std::optional<QString> waitForLine(QProcess* process, QByteArray& output, const QString& prefix,
                                              int timeoutMs = 30000)
    {
        // Stays empty when the time runs out, which is how callers learn of a timeout; waitUntil's
        // own result isn't needed.
        std::optional<QString> found;
        waitUntil(
            [&] {
                // Reading drains the process, so a caller must pass the same buffer for every wait
                // on one process, or lines read earlier are lost to later checks.
                output += process->readAllStandardOutput();
                // The search starts again from the first line each time, so a line that came
                // during an earlier wait is still found. It also means a repeated prefix returns
                // the old line: after the ready message, "message " alone would match that one
                // again, so later waits spell out more of the line.
                for (const QByteArray& line : output.split('\n')) {
                    if (QString::fromUtf8(line).startsWith(prefix)) {
                        found = QString::fromUtf8(line);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    QProcess* webSocketClient(const QString& path)
    {
        return run(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(OSTREL_TEST_SOURCE_DIR "/transport/fixtures/websocket_peer.py"), url(QStringLiteral("ws"), path)});
    }

    QProcess* curl(const QStringList& headers)
    {
        // -N stops curl from buffering its output, so each event reaches the pipe as it arrives;
        // -s silences the progress meter.
        QStringList arguments{QStringLiteral("-sN"), QStringLiteral("-H"), QStringLiteral("Accept: text/event-stream")};
        for (const QString& header : headers)
            arguments << QStringLiteral("-H") << header;
        arguments << url(QStringLiteral("http"), QStringLiteral("/api/v2/events"));
        return run(QStringLiteral("curl"), arguments);
    }

    // Declared first so that it is destroyed last, after the front and the server built on it.
    AgentRealtimeHub hub{makeModelContainer(true)};
    std::shared_ptr<RealtimeStreamFront> application;
    std::unique_ptr<AgentHTTPServer> server;
    std::vector<QProcess*> processes;
};

TEST_F(AgentRealtimeStreamsTest, WebSocketClientGetsReadyPongPublishedEventsAndTheRevocation)
{
    QProcess* client = webSocketClient(QStringLiteral("/api/v2/sessions/s1/events"));
    QByteArray output;
    const auto ready = waitForLine(client, output, QStringLiteral("message "));
    ASSERT_TRUE(ready) << client->readAllStandardError().toStdString();
    // Only the start is compared, because the rest of the event id differs between runs.
    EXPECT_TRUE(ready->startsWith(R"(message {"type":"ready","stream":"session","ownerId":"s1","protocolVersion":"2.0","encrypted":false,"eventId":"evt_)"));
    ASSERT_TRUE(waitForLine(client, output, QStringLiteral("pong")));
    EXPECT_EQ(hub.sessionSubscriptionCount(), 1);

    hub.publish(QJsonObject{{QStringLiteral("type"), QStringLiteral("session.message")}}, QStringLiteral("session"),
                QStringLiteral("s1"), QStringLiteral("session.message"));
    ASSERT_TRUE(waitForLine(client, output, QStringLiteral(R"(message {"type":"session.message"})")));

    hub.revokeDevice(kStreamFrontDevice);
    const auto closed = waitForLine(client, output, QStringLiteral("closed "));
    ASSERT_TRUE(closed) << client->readAllStandardError().toStdString();
    EXPECT_EQ(*closed, "closed 1008");
    // Checked without waiting: the subscription must already be gone from the hub when the client
    // reports the close.
    EXPECT_EQ(hub.sessionSubscriptionCount(), 0);
}

TEST_F(AgentRealtimeStreamsTest, ShutdownClosesWebSocketsWith1001AndEndsEventStreams)
{
    QProcess* client = webSocketClient(QStringLiteral("/api/v2/sessions/s2/events"));
    QProcess* events = curl({});
    QByteArray output;
    QByteArray eventOutput;
    // Both streams must be open before the shutdown, or there would be nothing for it to close.
    ASSERT_TRUE(waitForLine(client, output, QStringLiteral("pong")));
    ASSERT_TRUE(waitForLine(events, eventOutput, QStringLiteral("event: ready")));

    hub.shutdown();
    const auto closed = waitForLine(client, output, QStringLiteral("closed "));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, "closed 1001");
    EXPECT_TRUE(waitUntil([events] { return events->state() == QProcess::NotRunning; }, 10000));
}

TEST_F(AgentRealtimeStreamsTest, ARefusedWebSocketGetsTheErrorThen1008)
{
    // The refusal arrives as a WebSocket message, so the upgrade itself has to succeed first, even
    // for a route that doesn't exist.
    QProcess* client = webSocketClient(QStringLiteral("/refuse"));
    QByteArray output;
    const auto message = waitForLine(client, output, QStringLiteral("message "));
    ASSERT_TRUE(message) << output.toStdString() << client->readAllStandardError().toStdString();
    EXPECT_EQ(*message, R"(message {"type":"error","code":"NOT_FOUND","message":"WebSocket route not found."})");
    const auto closed = waitForLine(client, output, QStringLiteral("closed "));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, "closed 1008");
}

TEST_F(AgentRealtimeStreamsTest, CurlReceivesReadyReplayBroadcastsAndHeartbeats)
{
    std::vector<AgentEventMetadata> stamps;
    for (int i = 1; i <= 3; ++i) {
        // The events are published before any client connects, so the clients can get them only by
        // replay. The stamps are kept because their ids and numbers serve as resume points.
        stamps.push_back(hub.makeEventMetadata());
        hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("n"), i}}, stamps.back());
    }
    // Resuming by the id of the first event, and by the number of the second.
    QProcess* byID = curl({QStringLiteral("Last-Event-ID: ") + stamps[0].eventID});
    // A resume point is exclusive: the first client, resuming from event 1, gets 2 and 3, while
    // this one, resuming from event 2, gets 3 alone.
    QProcess* byNumber = curl({QStringLiteral("Last-Event-ID: %1").arg(stamps[1].sequence)});
    QByteArray idOutput;
    QByteArray numberOutput;
    ASSERT_TRUE(waitForLine(byID, idOutput, QStringLiteral("event: ready")));
    ASSERT_TRUE(waitForLine(byNumber, numberOutput, QStringLiteral("event: ready")));
    ASSERT_TRUE(waitForLine(byID, idOutput, QStringLiteral(R"(data: {"n":3})")));
    ASSERT_TRUE(waitForLine(byNumber, numberOutput, QStringLiteral(R"(data: {"n":3})")));
    EXPECT_TRUE(idOutput.contains(R"(data: {"n":2})"));
    EXPECT_FALSE(idOutput.contains(R"(data: {"n":1})"));
    // The absence counts because event 3 has already arrived, and a replay in order would have put
    // event 2 ahead of it.
    EXPECT_FALSE(numberOutput.contains(R"(data: {"n":2})"));

    hub.broadcastRealtimeEvent(QStringLiteral("pairing.request.updated"), QJsonObject{{QStringLiteral("live"), true}});
    ASSERT_TRUE(waitForLine(byID, idOutput, QStringLiteral(R"(data: {"live":true})")));
    ASSERT_TRUE(waitForLine(byNumber, numberOutput, QStringLiteral(R"(data: {"live":true})")));
    const QString expectedID = QStringLiteral("id: ") + stamps[2].eventID;
    EXPECT_TRUE(QString::fromUtf8(idOutput).contains(expectedID));
    // A line that begins with a colon is a comment in the event-stream format, so clients ignore
    // it and it carries no event.
    ASSERT_TRUE(waitForLine(byID, idOutput, QStringLiteral(": heartbeat")));
}

TEST_F(AgentRealtimeStreamsTest, RawClientsSeeTheExactHeadAndTheProtocolsCloseCodes)
{
    QTcpSocket events;
    QByteArray eventBytes;
    QObject::connect(&events, &QTcpSocket::readyRead, [&] { eventBytes += events.readAll(); });
    events.connectToHost(QHostAddress::LocalHost, server->boundPort());
    // Written before the connection is up; the socket holds the bytes until it connects.
    events.write("GET /api/v2/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return eventBytes.contains("event: ready"); }));
    EXPECT_TRUE(eventBytes.startsWith(AgentSSEFraming::responseHead()));

    QTcpSocket socket;
    QByteArray received;
    bool disconnected = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { disconnected = true; });
    socket.connectToHost(QHostAddress::LocalHost, server->boundPort());
    socket.write("GET /api/v2/sessions/s3/events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // The expected response head is 34 + 20 + 21 + 52 + 2 = 129 bytes, so more than 129 means the
    // head is complete and the first frame has begun to arrive.
    ASSERT_TRUE(waitUntil([&] { return received.size() > 129; }));
    EXPECT_TRUE(received.startsWith("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
    // 0x81 is a final text frame. The protocol requires clients to mask their frames, so an
    // unmasked one is a protocol error that must end the connection.
    socket.write(StreamTestPeer::clientFrame(0x81, "unmasked", false));
    ASSERT_TRUE(waitUntil([&] { return disconnected; }));
    // 0x88 is a final close frame and 0x02 its payload length; the code is 0x03EA, or 3 * 256 +
    // 234. The server sends it unmasked, so the bytes can be compared directly.
    EXPECT_TRUE(received.endsWith(QByteArray("\x88\x02\x03\xea", 4))); // 1002
    // Waits, since the hub may drop the subscription slightly after the client sees the
    // disconnect.
    EXPECT_TRUE(waitUntil([this] { return hub.sessionSubscriptionCount() == 0; }));
}

} // namespace
