// How live streams end when their clients are slow or gone: the HTTP server hands streams to a
// small front that registers them with the hub, and raw loopback clients read, or stop reading.
#include "core/store/ModelContainerFactory.h"
#include "transport/http/AgentHTTPServer.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeStreamOpener.h"
#include "transport/realtime/LoopbackStreamClient.h"
#include "transport/realtime/RealtimeStreamFront.h"

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

constexpr qsizetype MiB = 1024 * 1024;
// What the system holds for a client that stops reading.
constexpr int kStalledReceiveBytes = 64 * 1024;
const QString kSession = QStringLiteral("s1");

enum class StreamKind { EventStream, WebSocket };
enum class Ending { Revocation, Shutdown };

class AgentStreamEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        application = std::make_shared<RealtimeStreamFront>(hub);
        server = std::make_unique<AgentHTTPServer>(0, application);
        server->setStreamOpener(std::make_shared<AgentRealtimeStreamOpener>(application));
        server->start();
        ASSERT_NE(server->boundPort(), 0);
    }

    void TearDown() override
    {
        hub.shutdown();
        clients.clear();
        // The streams' socket sides go on the server's thread before it ends.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        server.reset();
    }

    // A client whose stream the front has registered and greeted. One that will stop reading
    // sets its receive buffer before it connects, so that what backs up behind it, and the
    // window it offers, are the same whatever the machine's TCP buffer sizes.
    LoopbackStreamClient& open(StreamKind kind, int receiveBufferBytes = 0)
    {
        const QByteArray request = kind == StreamKind::WebSocket ? LoopbackStreamClient::webSocketRequest(kSession)
                                                                 : LoopbackStreamClient::eventStreamRequest();
        clients.push_back(std::make_unique<LoopbackStreamClient>(server->boundPort(), request, receiveBufferBytes));
        LoopbackStreamClient& client = *clients.back();
        EXPECT_TRUE(client.waitFor(kind == StreamKind::WebSocket ? QByteArray(R"("type":"ready")")
                                                                 : QByteArray("event: ready")));
        return client;
    }

    // One message of about `size` bytes to every stream of that kind.
    void publish(StreamKind kind, qsizetype size, int number = 0)
    {
        const QJsonObject value{{QStringLiteral("n"), number}, {QStringLiteral("text"), QString(size, u'x')}};
        if (kind == StreamKind::WebSocket)
            hub.publish(value, QStringLiteral("session"), kSession, QStringLiteral("session.message"));
        else
            hub.broadcastRealtimeEvent(QStringLiteral("task.log"), value);
    }

    void end(Ending ending)
    {
        if (ending == Ending::Revocation)
            hub.revokeDevice(kStreamFrontDevice);
        else
            hub.shutdown();
    }

    AgentRealtimeHub hub{makeModelContainer(true)};
    std::shared_ptr<RealtimeStreamFront> application;
    std::unique_ptr<AgentHTTPServer> server;
    std::vector<std::unique_ptr<LoopbackStreamClient>> clients;
};

struct StalledCase {
    const char* name;
    StreamKind kind;
    Ending ending;
};

void PrintTo(const StalledCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentStalledStreamEnd : public AgentStreamEndTest, public testing::WithParamInterface<StalledCase> {};

TEST_P(AgentStalledStreamEnd, FreesTheConnectionWhateverIsStillQueued)
{
    const qsizetype descriptorsBefore = LoopbackStreamClient::openDescriptorCount();
    const std::size_t connectionsBefore = server->activeConnectionCount();
    LoopbackStreamClient& client = open(GetParam().kind, kStalledReceiveBytes);
    client.stopReading();
    // More than the system buffers between the two ends, and within the queue's bound.
    publish(GetParam().kind, 6 * MiB);
    for (int i = 1; i <= 6; ++i)
        publish(GetParam().kind, MiB, i);

    end(GetParam().ending);
    // Only the client's own socket is left.
    EXPECT_TRUE(waitUntil([&] { return LoopbackStreamClient::openDescriptorCount() == descriptorsBefore + 1; }, 2000));
    EXPECT_EQ(server->activeConnectionCount(), connectionsBefore);
    client.resumeReading();
    EXPECT_TRUE(client.waitForEnd(10000));
    clients.clear();
    EXPECT_TRUE(waitUntil([&] { return LoopbackStreamClient::openDescriptorCount() == descriptorsBefore; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentStalledStreamEnd,
    testing::Values(StalledCase{"RevokedEventStream", StreamKind::EventStream, Ending::Revocation},
                    StalledCase{"RevokedWebSocket", StreamKind::WebSocket, Ending::Revocation},
                    StalledCase{"EventStreamAtShutdown", StreamKind::EventStream, Ending::Shutdown},
                    StalledCase{"WebSocketAtShutdown", StreamKind::WebSocket, Ending::Shutdown}),
    [](const testing::TestParamInfo<StalledCase>& info) { return info.param.name; });

TEST_F(AgentStreamEndTest, AReadingWebSocketClientGetsEverythingThenTheCloseFrame)
{
    LoopbackStreamClient& client = open(StreamKind::WebSocket);
    publish(StreamKind::WebSocket, MiB);
    hub.revokeDevice(kStreamFrontDevice);
    ASSERT_TRUE(client.waitForEnd(10000));
    const auto frames = client.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GT(frames[1].payload.size(), MiB);
    EXPECT_EQ(frames[2].opcode, 8);
    EXPECT_EQ(frames[2].closeCode(), 1008);
}

TEST_F(AgentStreamEndTest, AMessageLargerThanTheQueueBoundArrivesWhole)
{
    LoopbackStreamClient& webSocket = open(StreamKind::WebSocket);
    LoopbackStreamClient& events = open(StreamKind::EventStream);
    LogCapture logs;
    const qsizetype webSocketBefore = webSocket.received().size();
    const qsizetype eventsBefore = events.received().size();
    publish(StreamKind::WebSocket, 9 * MiB, 1);
    publish(StreamKind::EventStream, 9 * MiB, 2);

    // A heartbeat may follow the message on a slow machine (the transfer can outlast the
    // interval), so the message is looked for, not expected last.
    const QByteArray webSocketJSON = R"({"n":1,"text":")" + QByteArray(9 * MiB, 'x') + R"("})";
    ASSERT_TRUE(webSocket.waitForBytes(webSocketBefore + webSocketJSON.size()));
    ASSERT_TRUE(waitUntil([&] { return webSocket.frames().size() >= 2; }));
    EXPECT_EQ(webSocket.frames()[1].payload, webSocketJSON);
    const QByteArray eventData = "data: " R"({"n":2,"text":")" + QByteArray(9 * MiB, 'x') + "\"}\n\n\r\n";
    ASSERT_TRUE(events.waitForBytes(eventsBefore + eventData.size()));
    ASSERT_TRUE(waitUntil([&] { return events.received().indexOf(eventData, eventsBefore) >= 0; }));
    EXPECT_EQ(hub.sessionSubscriptionCount(), 1);
    EXPECT_FALSE(webSocket.ended());
    EXPECT_FALSE(events.ended());
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("websocket.send.failed")), 0);
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("sse.send.failed")), 0);
}

// A client that reads, but more slowly than messages are published for it, is given up with the
// 1011 close frame, which it reads after everything sent before it rather than losing it to a
// reset, however long the message still on its way takes it to read.
TEST_F(AgentStreamEndTest, ASlowWebSocketClientThatFallsBehindGetsThe1011CloseFrame)
{
    LoopbackStreamClient& client = open(StreamKind::WebSocket);
    LogCapture logs;
    client.readAtRate(4 * MiB);
    // On its way for longer than an end waits on a client that takes nothing, then more than the
    // queue holds behind it.
    publish(StreamKind::WebSocket, 6 * MiB);
    for (int i = 1; i <= 9; ++i)
        publish(StreamKind::WebSocket, MiB, i);
    ASSERT_TRUE(client.waitForEnd(20000));
    EXPECT_EQ(logs.count(QStringLiteral("websocket.send.failed error=the client stopped reading")), 1);
    const auto frames = client.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_GT(frames[1].payload.size(), 6 * MiB);
    EXPECT_EQ(frames.back().opcode, 8);
    EXPECT_EQ(frames.back().closeCode(), 1011);
}

struct FallingBehindCase {
    const char* name;
    StreamKind kind;
    const char* log;
};

void PrintTo(const FallingBehindCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentStreamFallingBehind : public AgentStreamEndTest, public testing::WithParamInterface<FallingBehindCase> {};

TEST_P(AgentStreamFallingBehind, IsGivenUpWhileOtherSubscribersKeepReceiving)
{
    LoopbackStreamClient& stalled = open(GetParam().kind, kStalledReceiveBytes);
    LoopbackStreamClient& reading = open(GetParam().kind);
    const qsizetype descriptorsOpen = LoopbackStreamClient::openDescriptorCount();
    LogCapture logs;
    stalled.stopReading();
    const qsizetype readingBefore = reading.received().size();
    for (int i = 1; i <= 20; ++i) {
        publish(GetParam().kind, MiB, i);
        ASSERT_TRUE(reading.waitForBytes(readingBefore + i * MiB)) << "message " << i;
    }
    EXPECT_EQ(logs.count(QString::fromLatin1(GetParam().log)), 1);
    if (GetParam().kind == StreamKind::WebSocket) {
        EXPECT_EQ(hub.sessionSubscriptionCount(), 1);
    }
    EXPECT_FALSE(reading.ended());
    // Let go on the server's side while its client still takes nothing.
    EXPECT_TRUE(waitUntil([&] { return LoopbackStreamClient::openDescriptorCount() == descriptorsOpen - 1; }, 2000));
    stalled.resumeReading();
    ASSERT_TRUE(stalled.waitForEnd(10000));
    if (GetParam().kind == StreamKind::WebSocket) {
        // What was on its way, then the close that says why.
        const auto frames = stalled.frames();
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames.back().opcode, 8);
        EXPECT_EQ(frames.back().closeCode(), 1011);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentStreamFallingBehind,
    testing::Values(FallingBehindCase{"EventStream", StreamKind::EventStream,
                                      "sse.send.failed error=the client stopped reading"},
                    FallingBehindCase{"WebSocket", StreamKind::WebSocket,
                                      "websocket.send.failed error=the client stopped reading"}),
    [](const testing::TestParamInfo<FallingBehindCase>& info) { return info.param.name; });

} // namespace
