#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "core/store/ModelContainerFactory.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/RealtimeStreamPeers.h"

#include <QFile>

#include <set>

#include <gtest/gtest.h>

namespace followertest {

const QString kSession = QStringLiteral("s1");
const QDateTime kWhen(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);

AgentEventMetadata stamp(quint64 sequence)
{
    return AgentEventMetadata{QStringLiteral("evt_%1").arg(sequence), sequence, AgentEventMetadata::currentProtocolVersion,
                              kWhen};
}

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(OSTREL_TEST_SOURCE_DIR "/transport/fixtures/followers/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A WebSocket's frames as they arrived, one a line: the opcode, a space, the payload.
QByteArray frameLines(StreamTestPeer& peer)
{
    QByteArray lines = peer.handshake();
    for (const StreamTestPeer::Frame& frame : peer.frames())
        lines += QByteArray::number(frame.opcode) + ' ' + frame.payload + '\n';
    return lines;
}

struct Followers {
    WebSocketPeer sealedWS;
    WebSocketPeer plainWS;
    SSEPeer sealedSSE;
    SSEPeer plainSSE;
};

} // namespace followertest

using namespace followertest;

// What a follower that keeps up receives for a streamed reply, compared with a stream recorded
// before sealing and encoding moved to the stream threads.
TEST(AgentRealtimeFollowerTest, AFollowerThatKeepsUpReceivesTheRecordedStream)
{
    AgentRealtimeHub hub(makeModelContainer(true));
    hub.setSealer(recordableSeal);
    Followers followers;
    const QString path = QStringLiteral("/api/v2/sessions/s1/events");
    hub.subscribe(QStringLiteral("session"), kSession, followers.sealedWS.connection, QStringLiteral("device-1"),
                  QByteArray(32, 'k'), path);
    hub.subscribe(QStringLiteral("session"), kSession, followers.plainWS.connection, std::nullopt, std::nullopt, path);
    hub.subscribeSSE(followers.sealedSSE.connection, QStringLiteral("device-2"), QByteArray(32, 'q'),
                     QStringLiteral("/api/v2/events"));
    hub.subscribeSSE(followers.plainSSE.connection, QStringLiteral("device-3"), std::nullopt,
                     QStringLiteral("/api/v2/events"));

    quint64 sequence = 0;
    hub.send(AgentWebSocketReadyMessage::stamped(QStringLiteral("session"), kSession, true, stamp(++sequence)),
             *followers.sealedWS.connection, QStringLiteral("ready"));
    // Keeping up: every follower has what was published before the next is.
    size_t published = 0;
    const auto keepUp = [&] {
        ASSERT_TRUE(followers.sealedWS.peer.waitForFrameCount(published + 1));
        ASSERT_TRUE(followers.plainWS.peer.waitForFrameCount(published));
        ASSERT_EQ(followers.sealedSSE.events(published).size(), published);
        ASSERT_EQ(followers.plainSSE.events(published).size(), published);
    };

    AgentSessionMessage message{QStringLiteral("msg-1"), kSession, 2, QStringLiteral("assistant"), QStringLiteral("text"),
                                QString(), QStringLiteral("streaming"), kWhen, kWhen, std::nullopt, std::nullopt};
    const QString pieces[] = {QStringLiteral("Hel"), QStringLiteral("lo / \"there\"\n"), QStringLiteral("w\u00f6rld \U0001F600"),
                              QStringLiteral("!")};
    const auto publishMessage = [&](const std::optional<QString>& appended) {
        hub.publishSessionMessage(message, kSession, stamp(++sequence), appended);
        ++published;
        keepUp();
    };
    for (const QString& piece : pieces) {
        message.content += piece;
        publishMessage(piece);
        AgentSessionRealtimeEvent event;
        event.kind = QStringLiteral("assistant_delta");
        event.sessionID = kSession;
        event.delta = piece;
        event.createdAt = kWhen;
        const AgentEventMetadata eventStamp = stamp(++sequence);
        hub.broadcastRealtimeEvent(QStringLiteral("session.event"), event.toJSON(), eventStamp);
        AgentSessionStreamEnvelope envelope{QStringLiteral("session.status"), eventStamp.eventID, eventStamp.sequence,
                                            eventStamp.protocolVersion, eventStamp.createdAt, std::nullopt, event};
        hub.publish(envelope, QStringLiteral("session"), kSession, QStringLiteral("session.status"));
        ++published;
        keepUp();
    }
    message.status = QStringLiteral("completed");
    publishMessage(std::nullopt);
    ASSERT_EQ(published, 2 * std::size(pieces) + 1);

    const std::pair<QString, QByteArray> streams[] = {
        {QStringLiteral("ws-sealed.bin"), frameLines(followers.sealedWS.peer)},
        {QStringLiteral("ws-plain.bin"), frameLines(followers.plainWS.peer)},
        {QStringLiteral("sse-sealed.bin"), followers.sealedSSE.peer.received()},
        {QStringLiteral("sse-plain.bin"), followers.plainSSE.peer.received()},
    };
    for (const auto& [name, bytes] : streams)
        EXPECT_EQ(bytes, fixture(name)) << name.toStdString();
}

namespace followertest {

AgentSessionMessage streamingMessage(const QString& id, QString content)
{
    return AgentSessionMessage{id, kSession, 2, QStringLiteral("assistant"), QStringLiteral("text"), std::move(content),
                               QStringLiteral("streaming"), kWhen, kWhen, std::nullopt, std::nullopt};
}

AgentSessionRealtimeEvent deltaEvent(const QString& delta)
{
    AgentSessionRealtimeEvent event;
    event.kind = QStringLiteral("assistant_delta");
    event.sessionID = kSession;
    event.delta = delta;
    event.createdAt = kWhen;
    return event;
}

void publishEvent(AgentRealtimeHub& hub, const AgentSessionRealtimeEvent& event, const AgentEventMetadata& eventStamp)
{
    hub.broadcastRealtimeEvent(QStringLiteral("session.event"), event.toJSON(), eventStamp);
    AgentSessionStreamEnvelope envelope{QStringLiteral("session.status"), eventStamp.eventID, eventStamp.sequence,
                                        eventStamp.protocolVersion, eventStamp.createdAt, std::nullopt, event};
    hub.publish(envelope, QStringLiteral("session"), kSession, QStringLiteral("session.status"));
}

} // namespace followertest

namespace followertest {

void followLagging(bool stopsReading)
{
    AgentRealtimeHub hub(makeModelContainer(true));
    hub.setSealer(recordableSeal);
    WebSocketPeer follower;
    hub.subscribe(QStringLiteral("session"), kSession, follower.connection, QStringLiteral("device-1"),
                  QByteArray(32, 'k'), QStringLiteral("/api/v2/sessions/s1/events"));
    if (stopsReading)
        follower.peer.stopReading();

    constexpr int kPieces = 400;
    AgentSessionMessage reply = streamingMessage(QStringLiteral("msg-reply"), QString(64 * 1024, u'a'));
    quint64 sequence = 0;
    hub.publishSessionMessage(reply, kSession, stamp(++sequence), std::nullopt);
    for (int piece = 0; piece < kPieces; ++piece) {
        const QString delta = QStringLiteral("p%1 ").arg(piece);
        reply.content += delta;
        hub.publishSessionMessage(reply, kSession, stamp(++sequence), delta);
        publishEvent(hub, deltaEvent(delta), stamp(++sequence));
        if (piece == kPieces / 2) // another message is not merged into the reply
            hub.publishSessionMessage(streamingMessage(QStringLiteral("msg-other"), QStringLiteral("other")), kSession,
                                      stamp(++sequence), std::nullopt);
    }
    reply.status = QStringLiteral("completed");
    hub.publishSessionMessage(reply, kSession, stamp(++sequence), std::nullopt);
    publishEvent(hub, deltaEvent(QStringLiteral("end")), stamp(++sequence));

    if (stopsReading)
        follower.peer.resumeReading();
    ASSERT_TRUE(follower.peer.waitForFrames(
        [](const auto& frames) {
            return !frames.empty()
                && (frames.back().opcode == 8 || opened(frames.back().payload).value(QStringLiteral("event"))
                                                     .toObject().value(QStringLiteral("delta")).toString() == "end");
        },
        30000));

    std::vector<QString> deltas;
    std::vector<QJsonObject> messages;
    quint64 previousEvent = 0;
    quint64 number = 0;
    for (const auto& frame : follower.peer.frames()) {
        ASSERT_EQ(frame.opcode, 2) << "closed with " << frame.closeCode();
        const QJsonObject wrapper = parseJSON(frame.payload).toObject();
        EXPECT_EQ(quint64(wrapper.value(QStringLiteral("sequence")).toInteger()), ++number);
        const QJsonObject envelope = opened(frame.payload);
        // The events that arrive keep their own ids, in the order they were made.
        const quint64 event = envelope.value(QStringLiteral("sequence")).toInteger();
        EXPECT_GT(event, previousEvent);
        EXPECT_EQ(envelope.value(QStringLiteral("eventId")).toString(), QStringLiteral("evt_%1").arg(event));
        previousEvent = event;
        if (envelope.value(QStringLiteral("type")) == QStringLiteral("session.status"))
            deltas.push_back(envelope.value(QStringLiteral("event")).toObject().value(QStringLiteral("delta")).toString());
        else
            messages.push_back(envelope.value(QStringLiteral("message")).toObject());
    }
    ASSERT_EQ(deltas.size(), size_t(kPieces + 1));
    for (int piece = 0; piece < kPieces; ++piece)
        EXPECT_EQ(deltas[size_t(piece)], QStringLiteral("p%1 ").arg(piece));
    EXPECT_LT(messages.size(), size_t(kPieces / 4));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().value(QStringLiteral("content")).toString(), reply.content);
    EXPECT_EQ(messages.back().value(QStringLiteral("status")).toString(), "completed");
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const QJsonObject& message) { return message.value(QStringLiteral("id")) == "msg-other"; }),
              1);
}

} // namespace followertest

// A follower that stopped reading while a long reply streams is sent the newest state of each
// message once it reads again, every piece event, numbered without a gap, and is not closed:
// without merging, its queue would hold every copy of the reply and overflow many times over.
// The same holds for one that reads but whose stream is handed pieces faster than it runs
// (here the whole burst before its thread runs at all).
TEST(AgentRealtimeFollowerTest, ALaggingFollowerGetsTheNewestMessageAndEveryEvent)
{
    for (const bool stopsReading : {true, false}) {
        SCOPED_TRACE(stopsReading ? "stopped reading" : "reading");
        followLagging(stopsReading);
    }
}

// The event log keeps every step of a streamed reply: a phone that reconnects after any of them
// is replayed each later event, and of each message the newest state only, in its own place,
// the same bytes a phone following all along received for it.
TEST(AgentRealtimeFollowerTest, AReplayAfterTheLastEventIDGivesEveryLaterEventAndTheNewestOfEachMessage)
{
    AgentRealtimeHub hub(makeModelContainer(true));
    SSEPeer live;
    hub.subscribeSSE(live.connection, QStringLiteral("device-1"), std::nullopt, QStringLiteral("/api/v2/events"));
    std::vector<QByteArray> published;
    // The message each published event is a state of, if any.
    std::vector<QString> states;
    const auto keepUp = [&] { ASSERT_EQ(live.events(published.size()).size(), published.size()); };
    AgentSessionMessage reply = streamingMessage(QStringLiteral("msg-1"), QString());
    // More replies than the log follows at once, interleaved, and a piece that splits a
    // character, so that each way of keeping the text is taken.
    std::vector<AgentSessionMessage> others;
    for (int other = 0; other < 9; ++other)
        others.push_back(streamingMessage(QStringLiteral("msg-other-%1").arg(other), QString()));
    const QString emoji = QStringLiteral("\U0001F600");
    const QString pieces[] = {QStringLiteral("a/"), QStringLiteral("\"b\"\n"), emoji.left(1), emoji.right(1),
                              QStringLiteral("\u00e9")};
    quint64 sequence = 0;
    for (int round = 0; round < 3; ++round) {
        for (const QString& piece : pieces) {
            reply.content += piece;
            hub.publishSessionMessage(reply, kSession, stamp(++sequence), piece);
            published.push_back(reply.writtenJSON().json);
            states.push_back(reply.id);
            keepUp();
            hub.broadcastRealtimeEvent(QStringLiteral("session.event"), deltaEvent(piece).toJSON(), stamp(++sequence));
            published.push_back(writeJSON(deltaEvent(piece).toJSON()));
            states.emplace_back();
        }
        for (AgentSessionMessage& other : others) {
            other.content += QStringLiteral("x");
            hub.publishSessionMessage(other, kSession, stamp(++sequence), QStringLiteral("x"));
            published.push_back(other.writtenJSON().json);
            states.push_back(other.id);
            keepUp();
        }
    }
    // A reply whose last piece ends inside a character is sent with that half too.
    reply.content += emoji.left(1);
    hub.publishSessionMessage(reply, kSession, stamp(++sequence), emoji.left(1));
    published.push_back(reply.writtenJSON().json);
    states.push_back(reply.id);
    keepUp();

    const std::vector<SSEEvent> followed = live.events(published.size());
    ASSERT_EQ(followed.size(), published.size());
    for (size_t index = 0; index < published.size(); ++index)
        EXPECT_EQ(followed[index].data, published[index]) << "event " << index + 1;

    for (const quint64 after : {quint64(0), quint64(7), quint64(40), sequence - 1}) {
        SCOPED_TRACE(after);
        // Newest first, each message's first state met is its newest.
        std::vector<size_t> expected;
        std::set<QString> seen;
        for (size_t index = published.size(); index > size_t(after); --index) {
            if (states[index - 1].isEmpty() || seen.insert(states[index - 1]).second)
                expected.insert(expected.begin(), index - 1);
        }
        SSEPeer phone;
        hub.subscribeSSE(phone.connection, QStringLiteral("device-1"), std::nullopt, QStringLiteral("/api/v2/events"));
        hub.replaySSEEvents(*phone.connection, QStringLiteral("evt_%1").arg(after));
        const std::vector<SSEEvent> events = phone.events(expected.size());
        ASSERT_EQ(events.size(), expected.size());
        EXPECT_EQ(phone.settledEventCount(), expected.size());
        for (size_t index = 0; index < expected.size(); ++index) {
            EXPECT_EQ(events[index].id, QStringLiteral("evt_%1").arg(expected[index] + 1));
            EXPECT_EQ(events[index].data, published[expected[index]]) << "event " << expected[index] + 1;
        }
    }
}
