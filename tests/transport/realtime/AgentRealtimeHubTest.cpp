#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/threads/WorkAbandonment.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/RealtimeStreamPeers.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

const QByteArray kKey(32, 'k');

// Seals nothing: records what it was asked and answers with recognisable fields.
struct FakeSealer {
    struct Call {
        QByteArray payload;
        EnvelopeMetadata metadata;
        QByteArray key;
    };
    std::vector<Call> calls;
    // Sealing happens on the stream's thread when the message goes out, so the failure is
    // chosen by the call it happens at.
    size_t failingCall = 0;

    AgentRealtimeHub::Sealer function()
    {
        return [this](const QByteArray& payload, const EnvelopeMetadata& metadata, const QByteArray& key) {
            calls.push_back({payload, metadata, key});
            if (calls.size() == failingCall)
                throw AgentError(QStringLiteral("sealing failed"));
            return EncryptedEnvelopeBytes{"A256GCM", "nonce", "c" + QByteArray::number(qulonglong(calls.size())), "tag"};
        };
    }
};

class AgentRealtimeHubTest : public testing::Test {
protected:
    AgentRealtimeHubTest() : hub(makeModelContainer(true)) { hub.setSealer(sealer.function()); }

    std::unique_ptr<WebSocketPeer> subscribe(const QString& stream, const QString& owner,
                                             std::optional<QString> device = QStringLiteral("device-1"),
                                             std::optional<QByteArray> key = kKey)
    {
        auto peer = std::make_unique<WebSocketPeer>();
        hub.subscribe(stream, owner, peer->connection, device, key, QStringLiteral("/api/v2/sessions/%1/events").arg(owner));
        return peer;
    }
    std::unique_ptr<SSEPeer> subscribeSSE(const QString& device, std::optional<QByteArray> key = std::nullopt)
    {
        auto peer = std::make_unique<SSEPeer>();
        hub.subscribeSSE(peer->connection, device, key, QStringLiteral("/api/v2/events"));
        return peer;
    }

    AgentSessionRealtimeEvent sessionEvent(const QString& sessionID, const QString& delta)
    {
        AgentSessionRealtimeEvent event;
        event.kind = QStringLiteral("agent.delta");
        event.sessionID = sessionID;
        event.delta = delta;
        event.createdAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
        return event;
    }

    FakeSealer sealer;
    AgentRealtimeHub hub;
};

TEST_F(AgentRealtimeHubTest, ASealedStreamNumbersItsOwnMessages)
{
    LogCapture logs;
    auto ws = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    const AgentEventMetadata stamp = hub.makeEventMetadata();
    hub.send(AgentWebSocketReadyMessage::stamped(QStringLiteral("session"), QStringLiteral("s1"), true, stamp),
             *ws->connection, QStringLiteral("ready"));
    AgentSessionStreamEnvelope envelope;
    envelope.type = QStringLiteral("session.status");
    envelope.event = sessionEvent(QStringLiteral("s1"), QStringLiteral("hi"));
    hub.publish(envelope, QStringLiteral("session"), QStringLiteral("s1"), QStringLiteral("session.status"));
    sealer.failingCall = 3;
    hub.publish(envelope, QStringLiteral("session"), QStringLiteral("s1"), QStringLiteral("session.status"));
    hub.publish(envelope, QStringLiteral("session"), QStringLiteral("s1"), QStringLiteral("task.log"));

    const auto messages = ws->messages(3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(ws->settledFrameCount(), 3u);
    EXPECT_EQ(ws->peer.frames()[0].payload,
              R"({"type":"encrypted","payloadType":"ready","sequence":1,"algorithm":"A256GCM","nonce":"nonce","ciphertext":"c1","tag":"tag"})");
    EXPECT_EQ(messages[1][QStringLiteral("sequence")].toInt(), 2);
    EXPECT_EQ(messages[1][QStringLiteral("payloadType")].toString(), "session.status");
    // The failed one used up number 3.
    EXPECT_EQ(messages[2][QStringLiteral("sequence")].toInt(), 4);
    EXPECT_EQ(logs.count(QStringLiteral("realtime.encrypt.failed stream=session owner=s1")), 1);

    ASSERT_EQ(sealer.calls.size(), 4u);
    const EnvelopeMetadata expected{QStringLiteral("device-1"), QStringLiteral("ws"), 1, QStringLiteral("WS"),
                                    QStringLiteral("/api/v2/sessions/s1/events"), QStringLiteral("ready")};
    EXPECT_EQ(sealer.calls[0].metadata, expected);
    EXPECT_EQ(sealer.calls[0].key, kKey);
    EXPECT_EQ(sealer.calls[0].payload,
              QByteArray(R"({"type":"ready","stream":"session","ownerId":"s1","protocolVersion":"2.0","encrypted":true,"eventId":")")
                  + stamp.eventID.toUtf8() + R"(","sequence":1,"createdAt":")" + iso8601(stamp.createdAt).toUtf8() + "\"}");
    EXPECT_EQ(sealer.calls[3].metadata.sequence, 4u);
    EXPECT_EQ(sealer.calls[3].metadata.payloadType, "task.log");
}

struct PlainCase {
    const char* name;
    std::optional<QString> device;
    std::optional<QByteArray> key;
    std::optional<QString> payloadType;
};

void PrintTo(const PlainCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentRealtimeHubPlain : public AgentRealtimeHubTest, public testing::WithParamInterface<PlainCase> {};

TEST_P(AgentRealtimeHubPlain, SendsPlainJSONAndLeavesTheCounter)
{
    const PlainCase& c = GetParam();
    auto ws = subscribe(QStringLiteral("task"), QStringLiteral("run-1"), c.device, c.key);
    hub.send(QJsonObject{{QStringLiteral("type"), QStringLiteral("task.log")}}, *ws->connection, c.payloadType);
    ASSERT_EQ(ws->messages(1).size(), 1u);
    EXPECT_EQ(ws->peer.frames()[0].payload, R"({"type":"task.log"})");
    EXPECT_TRUE(sealer.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRealtimeHubPlain,
                         testing::Values(PlainCase{"KeyWithoutDevice", std::nullopt, kKey, QStringLiteral("task.log")},
                                         PlainCase{"DeviceWithoutKey", QStringLiteral("d"), std::nullopt, QStringLiteral("task.log")}),
                         [](const testing::TestParamInfo<PlainCase>& info) { return info.param.name; });

// A phone that asked for sealed messages never gets one in the clear: a payload without a type
// cannot be sealed, so it is dropped and logged, and its number is not used up.
TEST_F(AgentRealtimeHubTest, AKeyedSubscriptionDropsAPayloadWithoutAType)
{
    LogCapture logs;
    auto ws = subscribe(QStringLiteral("task"), QStringLiteral("run-1"), QStringLiteral("d"), kKey);
    hub.send(QJsonObject{{QStringLiteral("type"), QStringLiteral("untyped")}}, *ws->connection, std::nullopt);
    hub.send(QJsonObject{{QStringLiteral("type"), QStringLiteral("task.log")}}, *ws->connection, QStringLiteral("task.log"));
    const auto messages = ws->messages(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(ws->settledFrameCount(), 1u);
    EXPECT_EQ(messages[0][QStringLiteral("type")].toString(), "encrypted");
    EXPECT_EQ(messages[0][QStringLiteral("sequence")].toInt(), 1);
    EXPECT_EQ(logs.count(QStringLiteral("realtime.encrypt.failed stream=task owner=run-1")), 1);
}

TEST_F(AgentRealtimeHubTest, PublishingReachesOnlyThatStreamAndOwner)
{
    auto first = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    auto second = subscribe(QStringLiteral("session"), QStringLiteral("s1"), QStringLiteral("device-2"));
    auto otherSession = subscribe(QStringLiteral("session"), QStringLiteral("s2"));
    auto taskWithSameOwner = subscribe(QStringLiteral("task"), QStringLiteral("s1"));
    hub.publish(QJsonObject{}, QStringLiteral("session"), QStringLiteral("nobody"), QStringLiteral("session.message"));
    hub.publish(QJsonObject{}, QStringLiteral("session"), QStringLiteral("s1"), QStringLiteral("session.message"));

    EXPECT_EQ(first->messages(1)[0][QStringLiteral("sequence")].toInt(), 1);
    EXPECT_EQ(second->messages(1)[0][QStringLiteral("sequence")].toInt(), 1);
    EXPECT_EQ(otherSession->settledFrameCount(), 0u);
    EXPECT_EQ(taskWithSameOwner->settledFrameCount(), 0u);
    EXPECT_EQ(sealer.calls.size(), 2u);
    EXPECT_EQ(hub.sessionSubscriptionCount(), 3);
    EXPECT_EQ(hub.taskSubscriptionCount(), 1);
}

// Events logged without their session (as a store written before sessions were logged beside
// their events holds them) are matched to it by their payloads, among the newest of them.
TEST_F(AgentRealtimeHubTest, SessionReplayCutsAcrossSessionsThenKeepsItsOwn)
{
    // Numbers 1..6: s1, s2, s2, (a message), s1, s2; then an undecodable record.
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), sessionEvent(QStringLiteral("s1"), QStringLiteral("a")));
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), sessionEvent(QStringLiteral("s2"), QStringLiteral("b")));
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), sessionEvent(QStringLiteral("s2"), QStringLiteral("c")));
    hub.broadcastRealtimeEvent(QStringLiteral("session.message"), QJsonObject{{QStringLiteral("sessionId"), QStringLiteral("s1")}});
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), sessionEvent(QStringLiteral("s1"), QStringLiteral("d")));
    hub.persistEvent(QStringLiteral("session.event"), "{\"sessionId\":\"s1\"}", hub.makeEventMetadata());

    auto ws = subscribe(QStringLiteral("session"), QStringLiteral("s1"), std::nullopt, std::nullopt);
    hub.replaySessionStream(*ws->connection, QStringLiteral("s1"), {}, 0, 200);
    // Of the newest three session events (3, 5, 6) only 5 is this session's and decodes.
    hub.replaySessionStream(*ws->connection, QStringLiteral("s1"), {}, 0, 3);
    hub.replaySessionStream(*ws->connection, QStringLiteral("s1"), {}, 6, 200);
    const auto messages = ws->messages(3);
    ASSERT_EQ(ws->settledFrameCount(), 3u);
    EXPECT_EQ(messages[0][QStringLiteral("type")].toString(), "session.status");
    EXPECT_EQ(messages[0][QStringLiteral("sequence")].toInt(), 1);
    EXPECT_EQ(messages[0][QStringLiteral("protocolVersion")].toString(), "2.0");
    EXPECT_TRUE(messages[0][QStringLiteral("eventId")].toString().startsWith("evt_"));
    EXPECT_EQ(messages[0][QStringLiteral("event")].toObject()[QStringLiteral("delta")].toString(), "a");
    EXPECT_EQ(messages[1][QStringLiteral("sequence")].toInt(), 5);
    EXPECT_EQ(messages[2][QStringLiteral("sequence")].toInt(), 5);
    EXPECT_FALSE(messages[0].contains(QStringLiteral("message")));

    // A connection that is not subscribed gets nothing.
    WebSocketPeer stranger;
    hub.replaySessionStream(*stranger.connection, QStringLiteral("s1"), {}, 0, 200);
    EXPECT_EQ(stranger.settledFrameCount(), 0u);
}

TEST_F(AgentRealtimeHubTest, BroadcastReachesEverySSESubscriberPlainOrSealed)
{
    auto plain = subscribeSSE(QStringLiteral("device-1"));
    auto sealed = subscribeSSE(QStringLiteral("device-2"), kKey);
    auto webSocket = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    const AgentEventMetadata stamp = hub.makeEventMetadata();
    hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("line"), QStringLiteral("a/b")}}, stamp);
    hub.broadcastRealtimeEvent(QStringLiteral("pairing.request.updated"), QJsonObject{});

    const auto plainEvents = plain->events(2);
    ASSERT_EQ(plainEvents.size(), 2u);
    EXPECT_EQ(plainEvents[0].id, stamp.eventID);
    EXPECT_EQ(plainEvents[0].event, "task.log");
    EXPECT_EQ(plainEvents[0].data, R"({"line":"a\/b"})");
    EXPECT_TRUE(plainEvents[1].id.startsWith("evt_"));
    const auto sealedEvents = sealed->events(2);
    ASSERT_EQ(sealedEvents.size(), 2u);
    EXPECT_EQ(sealedEvents[0].id, stamp.eventID);
    EXPECT_EQ(sealedEvents[0].event, "task.log");
    const QJsonObject wrapper = parseJSON(sealedEvents[0].data).toObject();
    EXPECT_EQ(wrapper[QStringLiteral("type")].toString(), "encrypted");
    EXPECT_EQ(wrapper[QStringLiteral("payloadType")].toString(), "task.log");
    EXPECT_EQ(quint64(wrapper[QStringLiteral("sequence")].toInteger()), stamp.sequence);
    ASSERT_EQ(sealer.calls.size(), 2u);
    EXPECT_EQ(sealer.calls[0].metadata, (EnvelopeMetadata{QStringLiteral("device-2"), QStringLiteral("sse"), stamp.sequence,
                                                          QStringLiteral("SSE"), QStringLiteral("/api/v2/events"),
                                                          QStringLiteral("task.log")}));
    EXPECT_EQ(sealer.calls[0].payload, R"({"line":"a\/b"})");
    EXPECT_EQ(sealer.calls[1].metadata.sequence, stamp.sequence + 1);
    EXPECT_EQ(webSocket->settledFrameCount(), 0u);
}

TEST_F(AgentRealtimeHubTest, AnUnencodablePayloadIsNeitherStoredNorSent)
{
    LogCapture logs;
    auto plain = subscribeSSE(QStringLiteral("device-1"));
    hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("n"), std::nan("")}});
    EXPECT_EQ(logs.count(QStringLiteral("realtime.global-encode.failed event=task.log")), 1);
    EXPECT_EQ(plain->settledEventCount(), 0u);
    auto late = subscribeSSE(QStringLiteral("device-1"));
    hub.replaySSEEvents(*late->connection, std::nullopt);
    EXPECT_EQ(late->settledEventCount(), 0u);
}

struct SSEReplayCase {
    const char* name;
    // "#n" stands for the id of the n-th broadcast event.
    std::optional<QString> lastEventID;
    std::vector<int> expected;
};

void PrintTo(const SSEReplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentRealtimeHubSSEReplay : public AgentRealtimeHubTest, public testing::WithParamInterface<SSEReplayCase> {};

TEST_P(AgentRealtimeHubSSEReplay, ReplaysAfterThePositionTheIdNames)
{
    std::vector<AgentEventMetadata> stamps;
    for (int i = 1; i <= 5; ++i) {
        stamps.push_back(hub.makeEventMetadata());
        hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("n"), i}}, stamps.back());
    }
    std::optional<QString> lastEventID = GetParam().lastEventID;
    if (lastEventID && lastEventID->startsWith(u'#'))
        lastEventID = stamps[size_t(lastEventID->mid(1).toInt() - 1)].eventID;
    auto sse = subscribeSSE(QStringLiteral("device-1"));
    hub.replaySSEEvents(*sse->connection, lastEventID);
    const auto events = sse->events(GetParam().expected.size());
    ASSERT_EQ(sse->settledEventCount(), GetParam().expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const int n = GetParam().expected[i];
        EXPECT_EQ(events[i].id, stamps[size_t(n - 1)].eventID);
        EXPECT_EQ(events[i].data, QByteArray(R"({"n":)") + QByteArray::number(n) + "}");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRealtimeHubSSEReplay,
                         testing::Values(SSEReplayCase{"None", std::nullopt, {1, 2, 3, 4, 5}},
                                         SSEReplayCase{"StoredId", QStringLiteral("#3"), {4, 5}},
                                         SSEReplayCase{"Number", QStringLiteral("2"), {3, 4, 5}},
                                         SSEReplayCase{"NumberWithPlus", QStringLiteral("+4"), {5}},
                                         SSEReplayCase{"AtTheNewest", QStringLiteral("5"), {}},
                                         SSEReplayCase{"UnknownId", QStringLiteral("evt_gone"), {1, 2, 3, 4, 5}},
                                         SSEReplayCase{"Negative", QStringLiteral("-1"), {1, 2, 3, 4, 5}},
                                         SSEReplayCase{"Beyond64Bits", QStringLiteral("18446744073709551616"), {1, 2, 3, 4, 5}}),
                         [](const testing::TestParamInfo<SSEReplayCase>& info) { return info.param.name; });

TEST_F(AgentRealtimeHubTest, SSEReplayKeepsTheNewest500AndSealsWithTheEventsNumber)
{
    for (int i = 1; i <= 502; ++i)
        hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("n"), i}});
    auto sse = subscribeSSE(QStringLiteral("device-1"), kKey);
    hub.replaySSEEvents(*sse->connection, std::nullopt);
    const auto events = sse->events(500);
    ASSERT_EQ(events.size(), 500u);
    EXPECT_EQ(parseJSON(events.front().data).toObject()[QStringLiteral("sequence")].toInt(), 3);
    EXPECT_EQ(parseJSON(events.back().data).toObject()[QStringLiteral("sequence")].toInt(), 502);
    EXPECT_EQ(sealer.calls.back().metadata.requestID, "sse");
    EXPECT_EQ(sealer.calls.back().payload, R"({"n":502})");
}

TEST_F(AgentRealtimeHubTest, RevokingADeviceClosesItsStreamsOnly)
{
    LogCapture logs;
    auto revokedSocket = subscribe(QStringLiteral("session"), QStringLiteral("s1"), QStringLiteral("device-1"));
    auto revokedStream = subscribeSSE(QStringLiteral("device-1"));
    auto keptSocket = subscribe(QStringLiteral("task"), QStringLiteral("r1"), QStringLiteral("device-2"));
    auto noDevice = subscribe(QStringLiteral("task"), QStringLiteral("r2"), std::nullopt, std::nullopt);
    auto keptStream = subscribeSSE(QStringLiteral("device-2"));

    hub.revokeDevice(QStringLiteral("device-1"));
    EXPECT_EQ(logs.count(QStringLiteral("realtime.device-revoked device=device-1 ws=1 sse=1")), 1);
    EXPECT_EQ(revokedSocket->closeCode(), 1008);
    EXPECT_TRUE(revokedStream->peer.waitForDisconnect());
    EXPECT_EQ(hub.sessionSubscriptionCount(), 0);
    EXPECT_EQ(hub.taskSubscriptionCount(), 2);
    EXPECT_FALSE(keptSocket->connection->didClose());
    EXPECT_FALSE(noDevice->connection->didClose());
    EXPECT_FALSE(keptStream->connection->didClose());

    hub.revokeDevice(QStringLiteral("device-9"));
    EXPECT_EQ(logs.count(QStringLiteral("realtime.device-revoked device=device-9 ws=0 sse=0")), 1);
}

TEST_F(AgentRealtimeHubTest, ShutdownClosesEveryStreamAndEmptiesTheTables)
{
    auto session = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    auto task = subscribe(QStringLiteral("task"), QStringLiteral("r1"));
    auto first = subscribeSSE(QStringLiteral("device-1"));
    auto second = subscribeSSE(QStringLiteral("device-2"));
    LogCapture logs;
    hub.shutdown();
    EXPECT_EQ(session->closeCode(), 1001);
    EXPECT_EQ(task->closeCode(), 1001);
    EXPECT_TRUE(first->peer.waitForDisconnect());
    EXPECT_TRUE(second->peer.waitForDisconnect());
    EXPECT_EQ(hub.sessionSubscriptionCount(), 0);
    EXPECT_EQ(hub.taskSubscriptionCount(), 0);
    EXPECT_EQ(logs.count(QStringLiteral("realtime.shutdown")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("realtime.sse.unsubscribe")), 2);
    EXPECT_EQ(logs.count(QStringLiteral("realtime.unsubscribe")), 0);

    // The hub takes new subscribers afterwards.
    auto later = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    EXPECT_EQ(hub.sessionSubscriptionCount(), 1);
}

TEST_F(AgentRealtimeHubTest, RemovalLogsDifferBetweenTheTwoKinds)
{
    auto ws = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    auto sse = subscribeSSE(QStringLiteral("device-1"));
    LogCapture logs;
    hub.unsubscribe(ws->connection.get());
    hub.unsubscribe(ws->connection.get());
    hub.unsubscribeSSE(sse->connection.get());
    hub.unsubscribeSSE(sse->connection.get());
    EXPECT_EQ(logs.count(QStringLiteral("realtime.unsubscribe")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("realtime.sse.unsubscribe")), 2);
}

TEST_F(AgentRealtimeHubTest, AStreamThatClosesLeavesTheTable)
{
    auto ws = subscribe(QStringLiteral("session"), QStringLiteral("s1"));
    ASSERT_TRUE(ws->peer.waitForBytes(129));
    ws->peer.write(StreamTestPeer::clientFrame(0x88, ""));
    ASSERT_TRUE(waitUntil([this] { return hub.sessionSubscriptionCount() == 0; }));
    EXPECT_EQ(ws->closeCode(), 1000);
}

TEST(AgentRealtimeHub, WithoutAStoreNothingIsReplayed)
{
    AgentRealtimeHub hub(nullptr);
    hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{});
    EXPECT_EQ(hub.makeEventMetadata().sequence, 2u);
    SSEPeer sse;
    hub.subscribeSSE(sse.connection, QStringLiteral("d"), std::nullopt, QStringLiteral("/api/v2/events"));
    hub.replaySSEEvents(*sse.connection, std::nullopt);
    EXPECT_EQ(sse.settledEventCount(), 0u);
}

} // namespace

namespace {

// With a store file the replay is read and written off the main thread. What is broadcast while
// it is read follows it on the stream: every event once, in order, the newer state of something
// in place of an older one that waited with it.
TEST(AgentRealtimeHubOnAStoreFile, EventsBroadcastWhileTheReplayIsReadFollowIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
    const auto broadcast = [&hub](const QString& name, const QString& mergeKey = {}) {
        hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("e"), name}}, std::nullopt,
                                   mergeKey);
    };
    for (const QString& name : {QStringLiteral("logged 1"), QStringLiteral("logged 2")})
        broadcast(name);

    // The read is held until the live events are in, so that they wait for it (on a loaded
    // machine it could otherwise come back before they are broadcast). Let go however the test
    // ends, before the hub goes.
    auto held = std::make_shared<QSemaphore>();
    hub.setReplayReadingHook([held] { held->acquire(); });
    const std::unique_ptr<QSemaphore, std::function<void(QSemaphore*)>> letGo(held.get(),
                                                                             [](QSemaphore* s) { s->release(1 << 20); });

    SSEPeer sse;
    hub.subscribeSSE(sse.connection, QStringLiteral("device-1"), std::nullopt, QStringLiteral("/api/v2/events"));
    hub.replaySSEEvents(*sse.connection, std::nullopt);
    broadcast(QStringLiteral("live 1"));
    broadcast(QStringLiteral("state 1"), QStringLiteral("message m"));
    broadcast(QStringLiteral("live 2"));
    broadcast(QStringLiteral("state 2"), QStringLiteral("message m"));
    held->release(1 << 20);

    const std::vector<QByteArray> expected{R"({"e":"logged 1"})", R"({"e":"logged 2"})", R"({"e":"live 1"})",
                                           R"({"e":"live 2"})", R"({"e":"state 2"})"};
    const auto events = sse.events(expected.size());
    ASSERT_EQ(sse.settledEventCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(events[i].data, expected[i]) << i;
    // Once the replay is out, the stream takes the broadcast directly.
    broadcast(QStringLiteral("live 3"));
    ASSERT_EQ(sse.events(expected.size() + 1).size(), expected.size() + 1);
    EXPECT_EQ(sse.events(expected.size() + 1).back().data, R"({"e":"live 3"})");
}

} // namespace

namespace {

// Holds the event log's reads on their reading threads until let go: a read that has begun
// counts in `entered`, and waits for its own release (by the order in which the reads began: 0,
// 1, ...) or for open(). Shared with the hook, which may outlive the test's own reference.
struct ReadingGate {
    static constexpr int kNumbered = 16;
    QSemaphore entered;
    std::array<QSemaphore, kNumbered> released;
    std::atomic<int> begun = 0;

    static std::shared_ptr<ReadingGate> holding(AgentRealtimeHub& hub)
    {
        auto gate = std::make_shared<ReadingGate>();
        hub.setReplayReadingHook([gate] {
            const int read = gate->begun++;
            gate->entered.release();
            gate->released[std::min(read, kNumbered - 1)].acquire();
        });
        return gate;
    }
    bool waitForEntered(int count) { return waitUntil([&] { return entered.available() >= count; }, 20000); }
    // Lets the read that began as the `read`th through.
    void let(int read) { released[read].release(); }
    // Lets every read through, now and later.
    void open()
    {
        for (QSemaphore& each : released)
            each.release(1 << 20);
    }
};

// Opens the gate when the test ends, however it ends, so the hub's reads can finish.
struct OpenedAtEnd {
    std::shared_ptr<ReadingGate> gate;
    ~OpenedAtEnd() { gate->open(); }
};

AgentSessionRealtimeEvent itemCompleted(const QString& sessionID, const QString& itemID, const QString& text)
{
    AgentSessionRealtimeEvent event;
    event.kind = QStringLiteral("item_completed");
    event.sessionID = sessionID;
    event.item = JSONValue::Object{{QStringLiteral("type"), JSONValue::string(QStringLiteral("agentMessage"))},
                                   {QStringLiteral("id"), JSONValue::string(itemID)},
                                   {QStringLiteral("text"), JSONValue::string(text)}};
    event.createdAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    return event;
}

// Broadcasts the event as the workspace service does: with its merge key, logged with its state
// key and its session when `keyed`.
void broadcastSessionEvent(AgentRealtimeHub& hub, const AgentSessionRealtimeEvent& event, bool keyed = true)
{
    const QString key = AgentRealtimeHub::sessionEventMergeKey(event);
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), event.toJSON(), std::nullopt, key,
                               keyed ? std::optional(key) : std::nullopt,
                               keyed ? std::optional(event.sessionID) : std::nullopt);
}

AgentSessionRealtimeEvent sessionEventOfKind(const QString& sessionID, const QString& kind)
{
    AgentSessionRealtimeEvent event;
    event.kind = kind;
    event.sessionID = sessionID;
    event.createdAt = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    return event;
}

// A session's stream replays that session's own newest logged events, however many events other
// sessions logged since: a turn that ended before another session streamed 300 events still has
// its end in the replay, and the bound counts the session's own events only.
TEST(AgentRealtimeHubOnAStoreFile, ASessionsReplayHoldsItsOwnEventsWhateverOtherSessionsLogged)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
    broadcastSessionEvent(hub, sessionEventOfKind(QStringLiteral("s1"), QStringLiteral("turn_started")));
    broadcastSessionEvent(hub, sessionEventOfKind(QStringLiteral("s1"), QStringLiteral("agent.delta")));
    broadcastSessionEvent(hub, sessionEventOfKind(QStringLiteral("s1"), QStringLiteral("turn_completed")));
    for (int i = 0; i < 300; ++i)
        broadcastSessionEvent(hub, sessionEventOfKind(QStringLiteral("s2"), QStringLiteral("agent.delta")));

    const auto kindsReplayed = [&hub](qint64 limit) {
        WebSocketPeer ws;
        hub.subscribe(QStringLiteral("session"), QStringLiteral("s1"), ws.connection, std::nullopt, std::nullopt,
                      QStringLiteral("/api/v2/sessions/s1/events"));
        hub.replaySessionStream(*ws.connection, QStringLiteral("s1"), {}, 0, limit);
        QStringList kinds;
        for (const QJsonObject& message : ws.messages(size_t(std::min<qint64>(limit, 3)))) {
            EXPECT_EQ(message[QStringLiteral("event")].toObject()[QStringLiteral("sessionId")].toString(), "s1");
            kinds << message[QStringLiteral("event")].toObject()[QStringLiteral("kind")].toString();
        }
        EXPECT_EQ(ws.settledFrameCount(), size_t(kinds.size()));
        return kinds;
    };
    EXPECT_EQ(kindsReplayed(200), (QStringList{"turn_started", "agent.delta", "turn_completed"}));
    EXPECT_EQ(kindsReplayed(2), (QStringList{"agent.delta", "turn_completed"}));
}

// A session stream's replay is read off the main thread: its page (read through the reading
// side's own context) and its logged events come only once the held read is let go, and what is
// published to the stream meanwhile follows them, each thing's newest state in place of an
// older one that waited with it.
TEST(AgentRealtimeHubOnAStoreFile, ASessionStreamsReplayIsReadOffTheMainThreadAndLiveEventsFollowIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
    broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), QStringLiteral("first")));
    broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s2"), QStringLiteral("i1"), QStringLiteral("other")));
    broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), QStringLiteral("whole")));
    const auto gate = ReadingGate::holding(hub);
    const OpenedAtEnd opened{gate};

    WebSocketPeer ws;
    hub.subscribe(QStringLiteral("session"), QStringLiteral("s1"), ws.connection, std::nullopt, std::nullopt,
                  QStringLiteral("/api/v2/sessions/s1/events"));
    std::atomic<bool> pageReadOnMainThread = true;
    std::atomic<bool> pageHadItsContext = false;
    hub.replaySessionStream(
        *ws.connection, QStringLiteral("s1"),
        [&](ModelContext& context) {
            pageReadOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            pageHadItsContext = context.fetchCount<AgentRealtimeEventRecord>(StorePredicate()) == 3;
            return AgentRealtimeHub::ReplayedEvents{
                AgentStreamEvent::written(QStringLiteral("session.message"), std::nullopt, 0, QByteArray(R"({"page":1})"))};
        },
        0, 200);
    ASSERT_TRUE(gate->waitForEntered(1));
    const auto publish = [&hub](const QString& name, const QString& mergeKey = {}) {
        hub.publish(QJsonObject{{QStringLiteral("e"), name}}, QStringLiteral("session"), QStringLiteral("s1"),
                    QStringLiteral("session.status"), mergeKey);
    };
    publish(QStringLiteral("live 1"));
    publish(QStringLiteral("state 1"), QStringLiteral("m"));
    publish(QStringLiteral("live 2"));
    publish(QStringLiteral("state 2"), QStringLiteral("m"));
    EXPECT_EQ(ws.settledFrameCount(), 0u) << "sent before the held read was let go";

    gate->open();
    const auto messages = ws.messages(5);
    ASSERT_EQ(ws.settledFrameCount(), 5u);
    EXPECT_FALSE(pageReadOnMainThread);
    EXPECT_TRUE(pageHadItsContext);
    EXPECT_EQ(messages[0], QJsonObject({{QStringLiteral("page"), 1}}));
    // The item's newest completion of this session only, with its own number.
    EXPECT_EQ(messages[1][QStringLiteral("type")].toString(), "session.status");
    EXPECT_EQ(messages[1][QStringLiteral("sequence")].toInt(), 3);
    EXPECT_EQ(
        messages[1][QStringLiteral("event")].toObject()[QStringLiteral("item")].toObject()[QStringLiteral("text")].toString(),
        "whole");
    EXPECT_EQ(messages[2][QStringLiteral("e")].toString(), "live 1");
    EXPECT_EQ(messages[3][QStringLiteral("e")].toString(), "live 2");
    EXPECT_EQ(messages[4][QStringLiteral("e")].toString(), "state 2");
    // Once the replay is out, the stream takes what is published directly.
    publish(QStringLiteral("live 3"));
    ASSERT_EQ(ws.messages(6).size(), 6u);
    EXPECT_EQ(ws.messages(6).back()[QStringLiteral("e")].toString(), "live 3");
}

// Replays are read side by side on the log's reading connections: four phones opening at once
// all have their reads begun while none has ended (each is held where it begins), and then each
// gets its whole replay.
TEST(AgentRealtimeHubOnAStoreFile, FourReplaysOpenedAtOnceAllBeginBeforeAnyEnds)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
    broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), QString(64 * 1024, u'x')));
    const auto gate = ReadingGate::holding(hub);
    const OpenedAtEnd opened{gate};

    std::vector<std::unique_ptr<WebSocketPeer>> webSockets;
    std::vector<std::unique_ptr<SSEPeer>> streams;
    for (int i = 0; i < 2; ++i) {
        webSockets.push_back(std::make_unique<WebSocketPeer>());
        hub.subscribe(QStringLiteral("session"), QStringLiteral("s1"), webSockets.back()->connection, std::nullopt,
                      std::nullopt, QStringLiteral("/api/v2/sessions/s1/events"));
        hub.replaySessionStream(*webSockets.back()->connection, QStringLiteral("s1"), {}, 0, 200);
        streams.push_back(std::make_unique<SSEPeer>());
        hub.subscribeSSE(streams.back()->connection, QStringLiteral("device-1"), std::nullopt,
                         QStringLiteral("/api/v2/events"));
        hub.replaySSEEvents(*streams.back()->connection, std::nullopt);
    }
    ASSERT_TRUE(gate->waitForEntered(4)) << gate->entered.available() << " of four reads began";
    for (const auto& ws : webSockets)
        EXPECT_EQ(ws->settledFrameCount(), 0u);
    for (const auto& sse : streams)
        EXPECT_EQ(sse->settledEventCount(), 0u);

    gate->open();
    for (const auto& ws : webSockets) {
        const auto messages = ws->messages(1);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0][QStringLiteral("event")].toObject()[QStringLiteral("kind")].toString(), "item_completed");
    }
    for (const auto& sse : streams) {
        const auto events = sse->events(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, "session.event");
    }
}

// A stream leaves while its replay is read, and the next stream subscribes in its place, on
// another session, while the first replay is still being read. The next stream here is the same
// connection object subscribed anew: what a phone's next connection is when it is allocated where
// the one that left was freed. The newer read ends first: the new stream gets its own session's
// page, events and live events only, in order; the older replay is dropped when its read ends,
// with what was held for it, and the stream then follows its session as usual.
TEST(AgentRealtimeHubOnAStoreFile, ASessionReplayWhoseStreamLeftIsDroppedNotSentToTheStreamInItsPlace)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
    broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), QStringLiteral("first's")));
    broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s2"), QStringLiteral("i2"), QStringLiteral("second's")));
    const auto gate = ReadingGate::holding(hub);
    const OpenedAtEnd opened{gate};
    LogCapture logs;
    const auto pageOf = [](const QString& session) {
        return [session](ModelContext&) {
            return AgentRealtimeHub::ReplayedEvents{AgentStreamEvent::written(
                QStringLiteral("session.message"), std::nullopt, 0, writeJSON(QJsonObject{{QStringLiteral("page"), session}}))};
        };
    };
    const auto publish = [&hub](const QString& session, const QString& name) {
        hub.publish(QJsonObject{{QStringLiteral("e"), name}}, QStringLiteral("session"), session,
                    QStringLiteral("session.status"));
    };

    WebSocketPeer ws;
    hub.subscribe(QStringLiteral("session"), QStringLiteral("s1"), ws.connection, std::nullopt, std::nullopt,
                  QStringLiteral("/api/v2/sessions/s1/events"));
    hub.replaySessionStream(*ws.connection, QStringLiteral("s1"), pageOf(QStringLiteral("s1")), 0, 200);
    ASSERT_TRUE(gate->waitForEntered(1));
    publish(QStringLiteral("s1"), QStringLiteral("first's live"));
    // The first phone leaves, as its connection's close makes it.
    hub.unsubscribe(ws.connection.get());

    hub.subscribe(QStringLiteral("session"), QStringLiteral("s2"), ws.connection, std::nullopt, std::nullopt,
                  QStringLiteral("/api/v2/sessions/s2/events"));
    hub.replaySessionStream(*ws.connection, QStringLiteral("s2"), pageOf(QStringLiteral("s2")), 0, 200);
    ASSERT_TRUE(gate->waitForEntered(2));
    publish(QStringLiteral("s2"), QStringLiteral("second's live"));

    gate->let(1);
    ASSERT_EQ(ws.messages(3).size(), 3u);
    gate->let(0);
    ASSERT_TRUE(ws.peer.waitForFrames(
        [&](const auto& frames) {
            return logs.count(QStringLiteral("realtime.replay.dropped stream=session")) == 1 || frames.size() > 3;
        },
        20000));
    publish(QStringLiteral("s2"), QStringLiteral("second's next"));

    const auto messages = ws.messages(4);
    ASSERT_EQ(ws.settledFrameCount(), 4u);
    EXPECT_EQ(messages[0], QJsonObject({{QStringLiteral("page"), QStringLiteral("s2")}}));
    EXPECT_EQ(messages[1][QStringLiteral("event")].toObject()[QStringLiteral("sessionId")].toString(), "s2");
    EXPECT_EQ(
        messages[1][QStringLiteral("event")].toObject()[QStringLiteral("item")].toObject()[QStringLiteral("text")].toString(),
        "second's");
    EXPECT_EQ(messages[2][QStringLiteral("e")].toString(), "second's live");
    EXPECT_EQ(messages[3][QStringLiteral("e")].toString(), "second's next");
}

// The same for an SSE stream: the stream in the place of one that left gets its own replay (the
// events after its last event id) and the live events that waited for it, never the older
// replay, whose events would go back to states the phone has passed.
TEST(AgentRealtimeHubOnAStoreFile, AnSSEReplayWhoseStreamLeftIsDroppedNotSentToTheStreamInItsPlace)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));
    const auto broadcast = [&hub](const QString& name) {
        const AgentEventMetadata stamp = hub.makeEventMetadata();
        hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("e"), name}}, stamp);
        return stamp.eventID;
    };
    broadcast(QStringLiteral("logged 1"));
    const QString secondLogged = broadcast(QStringLiteral("logged 2"));
    const auto gate = ReadingGate::holding(hub);
    const OpenedAtEnd opened{gate};
    LogCapture logs;

    SSEPeer sse;
    hub.subscribeSSE(sse.connection, QStringLiteral("device-1"), std::nullopt, QStringLiteral("/api/v2/events"));
    hub.replaySSEEvents(*sse.connection, std::nullopt);
    ASSERT_TRUE(gate->waitForEntered(1));
    broadcast(QStringLiteral("missed"));
    hub.unsubscribeSSE(sse.connection.get());

    hub.subscribeSSE(sse.connection, QStringLiteral("device-2"), std::nullopt, QStringLiteral("/api/v2/events"));
    hub.replaySSEEvents(*sse.connection, secondLogged);
    ASSERT_TRUE(gate->waitForEntered(2));
    broadcast(QStringLiteral("live"));

    gate->let(1);
    ASSERT_EQ(sse.events(2).size(), 2u);
    gate->let(0);
    ASSERT_TRUE(waitUntil([&] {
        return logs.count(QStringLiteral("realtime.replay.dropped stream=sse")) == 1 || sse.events(0).size() > 2;
    }));
    broadcast(QStringLiteral("next"));

    const auto events = sse.events(3);
    ASSERT_EQ(sse.settledEventCount(), 3u);
    const std::vector<QByteArray> expected{R"({"e":"missed"})", R"({"e":"live"})", R"({"e":"next"})"};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(events[i].data, expected[i]) << i;
}

// What both kinds of stream replay from a store, event by event.
struct Replays {
    std::vector<SSEEvent> events;
    std::vector<QByteArray> sessionFrames;
};

Replays replaysOf(AgentRealtimeHub& hub, size_t eventCount, size_t frameCount)
{
    Replays replays;
    SSEPeer sse;
    hub.subscribeSSE(sse.connection, QStringLiteral("device-1"), std::nullopt, QStringLiteral("/api/v2/events"));
    hub.replaySSEEvents(*sse.connection, std::nullopt);
    replays.events = sse.events(eventCount);
    EXPECT_EQ(sse.settledEventCount(), eventCount);
    WebSocketPeer ws;
    hub.subscribe(QStringLiteral("session"), QStringLiteral("s1"), ws.connection, std::nullopt, std::nullopt,
                  QStringLiteral("/api/v2/sessions/s1/events"));
    hub.replaySessionStream(*ws.connection, QStringLiteral("s1"), {}, 0, 200);
    ws.messages(frameCount);
    EXPECT_EQ(ws.settledFrameCount(), frameCount);
    for (const auto& frame : ws.peer.frames())
        replays.sessionFrames.push_back(frame.payload);
    return replays;
}

// A store written before events were logged with their state keys and their sessions has no
// columns for them: it gets them when it opens, and its events, without keys, are replayed
// exactly as they were before (each message's newest state and each item's newest completion, in
// their places, every other event as it was, a session stream its own session's), while events
// logged from then on carry their keys.
TEST(AgentRealtimeHubOnAStoreFile, AStoreFromBeforeStateAndSessionKeysOpensAndReplaysAsBefore)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("store.sqlite"));
    const QDateTime at(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);
    const QString reply = QStringLiteral("a \"reply\" \\ 回答 😀 ") + QString(20000, u'r');
    Replays before;
    {
        AgentRealtimeHub hub(makeModelContainerAt(path));
        AgentSessionMessage message{QStringLiteral("r1"), QStringLiteral("s1"), 2, QStringLiteral("assistant"),
                                    QStringLiteral("message"), QString(), QStringLiteral("streaming"), at, at, {}, {}};
        hub.publishSessionMessage(message, QStringLiteral("s1"), hub.makeEventMetadata(), std::nullopt);
        for (qsizetype end = 5000; end <= reply.size(); end += 5000) {
            message.content = reply.first(std::min(end, reply.size()));
            hub.publishSessionMessage(message, QStringLiteral("s1"), hub.makeEventMetadata(), std::nullopt);
        }
        broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), reply));
        message.content = reply;
        message.status = QStringLiteral("completed");
        hub.publishSessionMessage(message, QStringLiteral("s1"), hub.makeEventMetadata(), std::nullopt);
        broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), reply));
        AgentSessionRealtimeEvent end;
        end.kind = QStringLiteral("turn_completed");
        end.sessionID = QStringLiteral("s1");
        end.createdAt = at;
        broadcastSessionEvent(hub, end);
        hub.broadcastRealtimeEvent(QStringLiteral("task.log"), QJsonObject{{QStringLiteral("line"), QStringLiteral("x")}});
        // The reply's newest state, its item's newest completion, the turn's end and the line.
        before = replaysOf(hub, 4, 2);
    }
    ASSERT_EQ(before.events.size(), 4u);
    EXPECT_EQ(before.events[0].event, "session.message");
    EXPECT_EQ(parseJSON(before.events[0].data).toObject()[QStringLiteral("content")].toString(), reply);
    EXPECT_EQ(parseJSON(before.events[1].data).toObject()[QStringLiteral("kind")].toString(), "item_completed");
    ASSERT_EQ(before.sessionFrames.size(), 2u);

    // The store as the earlier version left it: no column for the keys.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &database), SQLITE_OK);
    const auto columns = [database] {
        QStringList names;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(database, "SELECT name FROM pragma_table_info('AgentRealtimeEventRecord')", -1, &statement,
                           nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return names;
    };
    ASSERT_TRUE(columns().contains(QStringLiteral("stateKey")));
    ASSERT_TRUE(columns().contains(QStringLiteral("sessionKey")));
    ASSERT_EQ(sqlite3_exec(database,
                           "DROP INDEX AgentRealtimeEventRecord_by_sessionKey_eventSequence;"
                           "ALTER TABLE AgentRealtimeEventRecord DROP COLUMN sessionKey;"
                           "ALTER TABLE AgentRealtimeEventRecord DROP COLUMN stateKey",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_FALSE(columns().contains(QStringLiteral("stateKey")));
    ASSERT_FALSE(columns().contains(QStringLiteral("sessionKey")));

    {
        AgentRealtimeHub hub(makeModelContainerAt(path));
        EXPECT_TRUE(columns().contains(QStringLiteral("stateKey")));
        EXPECT_TRUE(columns().contains(QStringLiteral("sessionKey")));
        const Replays after = replaysOf(hub, 4, 2);
        ASSERT_EQ(after.events.size(), before.events.size());
        for (size_t i = 0; i < before.events.size(); ++i) {
            EXPECT_EQ(after.events[i].id, before.events[i].id) << i;
            EXPECT_EQ(after.events[i].event, before.events[i].event) << i;
            EXPECT_EQ(after.events[i].data, before.events[i].data) << i;
        }
        EXPECT_EQ(after.sessionFrames, before.sessionFrames);

        // A completion logged now, with its key, stands for the item's older ones, which have none.
        broadcastSessionEvent(hub, itemCompleted(QStringLiteral("s1"), QStringLiteral("i1"), QStringLiteral("again")));
        const Replays keyed = replaysOf(hub, 4, 2);
        ASSERT_EQ(keyed.events.size(), 4u);
        EXPECT_EQ(keyed.events[0].data, before.events[0].data);
        EXPECT_EQ(keyed.events[1].data, before.events[2].data);
        EXPECT_EQ(keyed.events[2].data, before.events[3].data);
        EXPECT_EQ(
            parseJSON(keyed.events[3].data).toObject()[QStringLiteral("item")].toObject()[QStringLiteral("text")].toString(),
            "again");
        ASSERT_EQ(keyed.sessionFrames.size(), 2u);
        EXPECT_EQ(keyed.sessionFrames[0], before.sessionFrames[1]);
    }
    sqlite3_close(database);
}

} // namespace

namespace {

// A replay's read finished as QPromise::finish() finishes it on a reading thread, in its two
// steps: first it is marked finished (from then on whoever looks sees it finished), then what
// is attached to it is run. Held apart, so that the main thread sets up the replay's hand-back
// between the two, as it does when a read ends at once (its client left, or a short replay) on a
// pool thread while the replay is being started.
template <class T>
struct SteppedFinish : QFutureInterface<T> {
    void markFinished() { QFutureInterfaceBase::reportFinished(); }
    void runAttached() const { QFutureInterfaceBase::runContinuation(); }
};

struct HandBackCase {
    const char* name;
    bool session;
    enum class Read { replayed, failed, clientLeft } read;
};

void PrintTo(const HandBackCase& c, std::ostream* os)
{
    *os << c.name;
}

class AReplayReadThatEndsAsItIsStarted : public testing::TestWithParam<HandBackCase> {};

// However a read's end and the replay's hand-back cross, the replay is handed back once: its
// events reach the stream once, a failed read is said once, and a read whose client left sends
// nothing; the main thread goes on.
TEST_P(AReplayReadThatEndsAsItIsStarted, IsHandedBackOnce)
{
    using Read = HandBackCase::Read;
    using Events = std::optional<AgentRealtimeHub::ReplayedEvents>;
    const HandBackCase c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentRealtimeHub hub(makeModelContainerAt(folder.filePath(QStringLiteral("store.sqlite"))));

    SteppedFinish<Events> read;
    read.reportStarted();
    if (c.read == Read::replayed) {
        read.reportResult(Events(AgentRealtimeHub::ReplayedEvents{AgentStreamEvent::written(
            QStringLiteral("task.log"), QStringLiteral("evt_1"), 1, QByteArray(R"({"e":"replayed"})"))}));
    } else if (c.read == Read::failed) {
        read.reportResult(Events());
    } else {
        read.reportException(std::make_exception_ptr(WorkAbandoned()));
    }
    hub.setReplayReadQueue([&read](const AgentRealtimeReplays::Reader&, AgentRealtimeReplays::Read)
                               -> std::optional<QFuture<Events>> {
        // Ended on its thread before the queue has even handed it back.
        std::thread([&read] { read.markFinished(); }).join();
        return read.future();
    });

    int failedRuns = 0;
    const auto failed = [&failedRuns] { ++failedRuns; };
    SSEPeer sse;
    WebSocketPeer ws;
    if (c.session) {
        hub.subscribe(QStringLiteral("session"), QStringLiteral("s1"), ws.connection, std::nullopt, std::nullopt,
                      QStringLiteral("/api/v2/sessions/s1/events"));
        hub.replaySessionStream(*ws.connection, QStringLiteral("s1"), {}, 0, 200, failed);
    } else {
        hub.subscribeSSE(sse.connection, QStringLiteral("device-1"), std::nullopt, QStringLiteral("/api/v2/events"));
        hub.replaySSEEvents(*sse.connection, std::nullopt, failed);
    }
    // The reading thread runs what it finds attached only now, with the replay set up.
    std::thread([&read] { read.runAttached(); }).join();
    // Whatever either step handed to the main thread is run before a watcher set now is told.
    QFutureWatcher<Events> after;
    bool told = false;
    QObject::connect(&after, &QFutureWatcherBase::finished, [&told] { told = true; });
    after.setFuture(read.future());
    ASSERT_TRUE(waitUntil([&told] { return told; }));

    EXPECT_EQ(failedRuns, c.read == Read::failed ? 1 : 0);
    const size_t expected = c.read == Read::replayed ? 1 : 0;
    if (c.session) {
        const auto messages = ws.messages(expected);
        EXPECT_EQ(ws.settledFrameCount(), expected);
        if (expected) {
            EXPECT_EQ(messages.at(0).value(QStringLiteral("e")).toString(), "replayed");
        }
    } else {
        const auto events = sse.events(expected);
        EXPECT_EQ(sse.settledEventCount(), expected);
        if (expected) {
            EXPECT_EQ(events.at(0).data, R"({"e":"replayed"})");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AReplayReadThatEndsAsItIsStarted,
    testing::Values(HandBackCase{"SSEReplayed", false, HandBackCase::Read::replayed},
                    HandBackCase{"SSEReadFailed", false, HandBackCase::Read::failed},
                    HandBackCase{"SSEClientLeft", false, HandBackCase::Read::clientLeft},
                    HandBackCase{"SessionReplayed", true, HandBackCase::Read::replayed},
                    HandBackCase{"SessionReadFailed", true, HandBackCase::Read::failed},
                    HandBackCase{"SessionClientLeft", true, HandBackCase::Read::clientLeft}),
    [](const testing::TestParamInfo<HandBackCase>& info) { return info.param.name; });

} // namespace
