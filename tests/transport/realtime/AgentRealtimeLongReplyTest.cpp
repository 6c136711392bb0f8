// What a long streamed reply (2 MB, made here) costs the phones that follow it or come back
// after it: a replay carries each message's newest state once, and a follower that reads slowly
// still gets the end of the reply.
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "core/store/ModelContainerFactory.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/RealtimeStreamPeers.h"

#include <gtest/gtest.h>

#include <set>

namespace longreply {

constexpr qsizetype kReplyBytes = 2 * 1024 * 1024;
const QString kSession = QStringLiteral("s1");
const QString kReplyID = QStringLiteral("msg-reply");
const QString kItemID = QStringLiteral("item-reply");
const QDateTime kWhen(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC);

// About 2 MB of text with characters JSON escapes and ones UTF-8 writes in several bytes.
QString replyText()
{
    QString text;
    qsizetype bytes = 0;
    for (int line = 0; bytes < kReplyBytes; ++line) {
        const QString next = QStringLiteral("%1 \"quoted\" / caf\u00e9 \u4e2d\u6587 \U0001F600\n").arg(line);
        bytes += next.toUtf8().size();
        text += next;
    }
    return text;
}

AgentEventMetadata stamp(quint64 sequence)
{
    return AgentEventMetadata{QStringLiteral("evt_%1").arg(sequence), sequence, AgentEventMetadata::currentProtocolVersion,
                              kWhen};
}

AgentSessionMessage replyMessage(const QString& content, const QString& status)
{
    return AgentSessionMessage{kReplyID, kSession, 2, QStringLiteral("assistant"), QStringLiteral("text"), content,
                               status, kWhen, kWhen, std::nullopt, std::nullopt};
}

AgentSessionRealtimeEvent sessionEvent(const QString& kind)
{
    AgentSessionRealtimeEvent event;
    event.kind = kind;
    event.sessionID = kSession;
    event.createdAt = kWhen;
    return event;
}

// One event the turn published, as the log keeps it: a state of the reply (its length and
// status), or a session event.
struct Published {
    quint64 sequence = 0;
    qsizetype contentLength = 0;
    QString status;
    std::optional<AgentSessionRealtimeEvent> event;
    // What the event is a state of: the reply, or the item an "item_completed" completes.
    QString state;

    QString type() const { return event ? QStringLiteral("session.event") : QStringLiteral("session.message"); }
    QByteArray json(const QString& text) const
    {
        return event ? writeJSON(event->toJSON()) : replyMessage(text.left(contentLength), status).writtenJSON().json;
    }
};

// One turn published the way the session service publishes it: the empty reply, then the
// reply in pieces (each its streamed state and its "assistant_delta"), then its end, where Codex
// completes the item twice and the reply's whole text goes out again and again: the last
// streamed state, "item_completed", the completed state, "item_completed" again, the completed
// state twice more and "turn_completed".
class Turn {
public:
    Turn(AgentRealtimeHub& hub, QString text) : m_hub(hub), m_text(std::move(text)) {}

    void stream(int pieces)
    {
        publishState(QStringLiteral("streaming"), std::nullopt);
        qsizetype at = 0;
        for (int piece = 1; piece <= pieces; ++piece) {
            qsizetype end = m_text.size() * piece / pieces;
            if (end < m_text.size() && m_text[end].isLowSurrogate())
                ++end;
            const QString delta = m_text.mid(at, end - at);
            at = end;
            m_content += delta;
            publishState(QStringLiteral("streaming"), delta);
            AgentSessionRealtimeEvent event = sessionEvent(QStringLiteral("assistant_delta"));
            event.delta = delta;
            publishEvent(event);
        }
    }

    void end()
    {
        publishState(QStringLiteral("streaming"), std::nullopt);
        AgentSessionRealtimeEvent completed = sessionEvent(QStringLiteral("item_completed"));
        completed.item = JSONValue::Object{{QStringLiteral("type"), JSONValue::string(QStringLiteral("agentMessage"))},
                                           {QStringLiteral("id"), JSONValue::string(kItemID)},
                                           {QStringLiteral("text"), JSONValue::string(m_text)}};
        publishEvent(completed);
        publishState(QStringLiteral("completed"), std::nullopt);
        publishEvent(completed);
        publishState(QStringLiteral("completed"), std::nullopt);
        publishState(QStringLiteral("completed"), std::nullopt);
        AgentSessionRealtimeEvent end = sessionEvent(QStringLiteral("turn_completed"));
        end.ok = true;
        publishEvent(end);
    }

    const std::vector<Published>& published() const { return m_published; }

private:
    void publishState(const QString& status, const std::optional<QString>& appended)
    {
        m_hub.publishSessionMessage(replyMessage(m_content, status), kSession, stamp(++m_sequence), appended);
        m_published.push_back({m_sequence, m_content.size(), status, std::nullopt, kReplyID});
    }

    void publishEvent(const AgentSessionRealtimeEvent& event)
    {
        const AgentEventMetadata eventStamp = stamp(++m_sequence);
        const QString mergeKey = AgentRealtimeHub::sessionEventMergeKey(event);
        // Logged with its state key, as the workspace service logs it.
        m_hub.broadcastRealtimeEvent(QStringLiteral("session.event"), event.toJSON(), eventStamp, mergeKey, mergeKey);
        AgentSessionStreamEnvelope envelope{QStringLiteral("session.status"), eventStamp.eventID, eventStamp.sequence,
                                            eventStamp.protocolVersion, eventStamp.createdAt, std::nullopt, event};
        m_hub.publish(envelope, QStringLiteral("session"), kSession, QStringLiteral("session.status"), mergeKey);
        m_published.push_back({m_sequence, 0, QString(), event, event.kind == "item_completed" ? kItemID : QString()});
    }

    AgentRealtimeHub& m_hub;
    const QString m_text;
    QString m_content;
    quint64 m_sequence = 0;
    std::vector<Published> m_published;
};

// What a replay gives of the published events numbered above `after`: the newest `limit` of
// them, and of those that are states of the same thing, the newest only.
std::vector<Published> replayed(const std::vector<Published>& published, quint64 after, size_t limit)
{
    std::vector<Published> kept;
    std::set<QString> seen;
    size_t taken = 0;
    for (auto event = published.rbegin(); event != published.rend() && event->sequence > after && taken < limit;
         ++event, ++taken) {
        if (event->state.isEmpty() || seen.insert(event->state).second)
            kept.insert(kept.begin(), *event);
    }
    return kept;
}

// Waits until a frame the peer received since the last call is a close frame or a sealed message
// that `matches`, opening each only once.
bool waitForSealedFrame(StreamTestPeer& peer, size_t& checked, const std::function<bool(const QJsonObject&)>& matches,
                        int timeoutMs)
{
    bool found = false;
    return peer.waitForFrames(
        [&](const std::vector<StreamTestPeer::Frame>& frames) {
            for (; checked < frames.size() && !found; ++checked)
                found = frames[checked].opcode != 2 || matches(opened(frames[checked].payload));
            return found;
        },
        timeoutMs);
}

enum class Stream { events, webSocket };

struct ReplayCase {
    const char* name;
    Stream stream;
    bool sealed;
    // After which of the reply's pieces the phone comes back; none replays from the start.
    std::optional<int> afterPiece;
};

void PrintTo(const ReplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class AgentRealtimeLongReplyReplay : public testing::TestWithParam<ReplayCase> {};

// A phone that opens its stream after a 2 MB reply, or comes back halfway through it, and reads
// at a few MB/s, is replayed every event it missed within the limits, the reply's newest state
// once and its item once, without its queue overflowing, and is sent a small multiple of the
// reply rather than a copy for every piece.
TEST_P(AgentRealtimeLongReplyReplay, GivesTheNewestStateOnceWithinASmallMultipleOfTheReply)
{
    const ReplayCase& c = GetParam();
    constexpr int kPieces = 512;
    AgentRealtimeHub hub(makeModelContainer(true));
    hub.setSealer(recordableSeal);
    // As the Agent does, so that the reply's text is not written again with every piece.
    hub.setEventLogCommitInterval(std::chrono::milliseconds(25));
    const QString text = replyText();
    Turn turn(hub, text);
    turn.stream(kPieces);
    turn.end();
    const std::vector<Published>& published = turn.published();
    ASSERT_TRUE(testsupport::waitUntil([&] { return hub.eventLogCommitCount() > 0; }));

    // Each piece publishes two events after the empty reply: the piece's state is 2n.
    const quint64 after = c.afterPiece ? quint64(2 * *c.afterPiece) : 0;
    const std::optional<QByteArray> key = c.sealed ? std::optional(QByteArray(32, 'k')) : std::nullopt;
    const std::optional<QString> device = c.sealed ? std::optional(QStringLiteral("device-1")) : std::nullopt;
    LogCapture logs;
    std::vector<Published> expected;
    std::vector<QJsonObject> received;
    qsizetype receivedBytes = 0;
    bool ended = false;
    if (c.stream == Stream::events) {
        expected = replayed(published, after, size_t(AgentRealtimeHub::kSSEReplayLimit));
        SSEPeer phone;
        phone.peer.readAtRate(4 * 1024 * 1024);
        hub.subscribeSSE(phone.connection, QStringLiteral("device-1"), key, QStringLiteral("/api/v2/events"));
        if (c.afterPiece)
            hub.replaySSEEvents(*phone.connection, QStringLiteral("evt_%1").arg(after));
        else
            hub.replaySSEEvents(*phone.connection, std::optional<QString>());
        const std::vector<SSEEvent> events = phone.events(expected.size());
        for (const SSEEvent& event : events)
            received.push_back(c.sealed ? opened(event.data) : parseJSON(event.data).toObject());
        ASSERT_EQ(events.size(), expected.size());
        for (size_t index = 0; index < expected.size(); ++index) {
            EXPECT_EQ(events[index].id, QStringLiteral("evt_%1").arg(expected[index].sequence)) << index;
            EXPECT_EQ(events[index].event, expected[index].type()) << index;
            if (!c.sealed) {
                EXPECT_EQ(events[index].data, expected[index].json(text)) << index;
            }
        }
        receivedBytes = phone.peer.received().size();
        ended = phone.peer.disconnected();
    } else {
        // A session stream's history of events: those of its session after the cursor.
        std::vector<Published> events;
        std::copy_if(published.begin(), published.end(), std::back_inserter(events),
                     [](const Published& event) { return event.event.has_value(); });
        expected = replayed(events, after, 200);
        WebSocketPeer phone;
        phone.peer.readAtRate(4 * 1024 * 1024);
        hub.subscribe(QStringLiteral("session"), kSession, phone.connection, device, key,
                      QStringLiteral("/api/v2/sessions/s1/events"));
        hub.replaySessionStream(*phone.connection, kSession, {}, after, 200);
        ASSERT_TRUE(phone.peer.waitForFrameCount(expected.size(), 20000));
        for (const auto& frame : phone.peer.frames())
            received.push_back(c.sealed ? opened(frame.payload) : parseJSON(frame.payload).toObject());
        receivedBytes = phone.peer.received().size();
        ended = phone.peer.disconnected();
    }

    ASSERT_EQ(received.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        const Published& event = expected[index];
        const QJsonObject& got = received[index];
        if (c.stream == Stream::webSocket) {
            EXPECT_EQ(got.value(QStringLiteral("sequence")).toInteger(), qint64(event.sequence)) << index;
            EXPECT_EQ(got.value(QStringLiteral("event")).toObject(), event.event->toJSON()) << index;
        } else if (c.sealed) {
            EXPECT_EQ(writeJSON(got), writeJSON(parseJSON(event.json(text)))) << index;
        }
    }
    // The reply's newest state (completed, whole) once, the item once, and the end.
    const auto count = [&](const auto& matches) { return std::count_if(expected.begin(), expected.end(), matches); };
    EXPECT_EQ(count([](const Published& event) { return event.state == kItemID; }), 1);
    EXPECT_EQ(count([](const Published& event) { return event.event && event.event->kind == "turn_completed"; }), 1);
    if (c.stream == Stream::events) {
        EXPECT_EQ(count([](const Published& event) { return event.state == kReplyID; }), 1);
        EXPECT_EQ(received.back().value(QStringLiteral("kind")).toString(), "turn_completed");
        const QJsonObject state = received[received.size() - 2];
        EXPECT_EQ(state.value(QStringLiteral("content")).toString(), text);
        EXPECT_EQ(state.value(QStringLiteral("status")).toString(), "completed");
    }
    EXPECT_FALSE(ended);
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("sse.send.failed")), 0);
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("websocket.send.failed")), 0);
    // The reply's state and its item once each and the pieces in the window (about 2.6 copies of
    // the reply as JSON writes it, a sealed one written in base64), where every state in full
    // would be hundreds.
    const double copies = double(receivedBytes) / double(kReplyBytes) / (c.sealed ? 4.0 / 3.0 : 1.0);
    EXPECT_LT(copies, 3.5) << receivedBytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentRealtimeLongReplyReplay,
    testing::Values(ReplayCase{"EventStreamFromTheStart", Stream::events, false, std::nullopt},
                    ReplayCase{"SealedEventStreamAfterHalfTheReply", Stream::events, true, 256},
                    ReplayCase{"SealedWebSocketAfterHalfTheReply", Stream::webSocket, true, 256}),
    [](const testing::TestParamInfo<ReplayCase>& info) { return info.param.name; });

// Followers that kept up with a 2 MB reply and read at about 1 MB/s when its end comes get the
// completed reply whole and "turn_completed": the end's many full-text states of the reply and
// its item (six copies, more than a follower's queue holds) replace each other while they wait.
TEST(AgentRealtimeLongReplyTest, FollowersReadingAt1MBPerSecondGetTheEndOfA2MBReply)
{
    AgentRealtimeHub hub(makeModelContainer(true));
    hub.setSealer(recordableSeal);
    hub.setEventLogCommitInterval(std::chrono::milliseconds(25));
    LogCapture logs;
    WebSocketPeer webSocket;
    SSEPeer events;
    hub.subscribe(QStringLiteral("session"), kSession, webSocket.connection, QStringLiteral("device-1"),
                  QByteArray(32, 'k'), QStringLiteral("/api/v2/sessions/s1/events"));
    hub.subscribeSSE(events.connection, QStringLiteral("device-2"), std::nullopt, QStringLiteral("/api/v2/events"));
    const QString text = replyText();
    Turn turn(hub, text);
    turn.stream(64);
    // Kept up: each has every piece before the end comes.
    const AgentSessionRealtimeEvent lastPiece = *turn.published().back().event;
    size_t checked = 0;
    ASSERT_TRUE(waitForSealedFrame(
        webSocket.peer, checked,
        [&](const QJsonObject& envelope) {
            return envelope.value(QStringLiteral("event")).toObject() == lastPiece.toJSON();
        },
        20000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.peer.received().contains(writeJSON(lastPiece.toJSON())); },
                                       20000));
    webSocket.peer.readAtRate(1024 * 1024);
    events.peer.readAtRate(1024 * 1024);
    const qsizetype webSocketBefore = webSocket.peer.received().size();
    const qsizetype eventsBefore = events.peer.received().size();
    turn.end();

    ASSERT_TRUE(waitForSealedFrame(
        webSocket.peer, checked,
        [](const QJsonObject& envelope) {
            return envelope.value(QStringLiteral("event")).toObject().value(QStringLiteral("kind")) == "turn_completed";
        },
        30000))
        << webSocket.peer.received().size() - webSocketBefore << " bytes since the end";
    std::optional<QJsonObject> lastState;
    for (const auto& frame : webSocket.peer.frames()) {
        ASSERT_EQ(frame.opcode, 2) << "closed with " << frame.closeCode();
        const QJsonObject envelope = opened(frame.payload);
        if (envelope.value(QStringLiteral("type")) == "session.message")
            lastState = envelope.value(QStringLiteral("message")).toObject();
    }
    ASSERT_TRUE(lastState);
    EXPECT_EQ(lastState->value(QStringLiteral("content")).toString(), text);
    EXPECT_EQ(lastState->value(QStringLiteral("status")).toString(), "completed");

    ASSERT_TRUE(testsupport::waitUntil([&] { return events.peer.received().contains("\"turn_completed\""); }, 30000))
        << events.peer.received().size() - eventsBefore << " bytes since the end";
    const std::vector<SSEEvent> followed = events.events(0);
    const auto state = std::find_if(followed.rbegin(), followed.rend(),
                                    [](const SSEEvent& event) { return event.event == "session.message"; });
    ASSERT_NE(state, followed.rend());
    EXPECT_EQ(parseJSON(state->data).toObject().value(QStringLiteral("content")).toString(), text);
    EXPECT_EQ(parseJSON(state->data).toObject().value(QStringLiteral("status")).toString(), "completed");
    EXPECT_FALSE(webSocket.peer.disconnected());
    EXPECT_FALSE(events.peer.disconnected());
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("sse.send.failed")), 0);
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("websocket.send.failed")), 0);
}

} // namespace longreply
