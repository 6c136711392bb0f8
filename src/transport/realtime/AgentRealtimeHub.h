#pragma once

#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContainer.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeMetadata.h"
#include "core/sessions/AgentSessionMessage.h"
#include "transport/realtime/AgentEventMetadata.h"
#include "transport/realtime/AgentGrowingText.h"
#include "transport/realtime/AgentRealtimeEventLog.h"
#include "transport/realtime/AgentRealtimePayload.h"
#include "transport/realtime/AgentRealtimeReplays.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentStreamEvent.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class AgentWebSocketConnection;
struct AgentSessionRealtimeEvent;

// Keeps the live streams of paired phones and decides what each receives.
//
// A WebSocket subscriber follows one owner: a Codex session (stream "session") or a task run
// (stream "task"); it receives the envelopes published for that owner. An SSE subscriber follows
// the one global stream and receives every broadcast event. A subscriber registered with its
// device's key gets every payload sealed for that device; a WebSocket subscription numbers its
// sealed messages itself (1, 2, ... whatever their type, also when sealing one fails), an SSE
// one uses the event's global number. Every event is stamped from one global sequence and
// broadcast events are logged (the newest 2000, bounded in bytes too), so a phone that
// reconnects is replayed what it missed (AgentRealtimeReplays): the SSE stream the newest 500
// after its last event id, a session stream the newest (at most 500) "session.event" records of
// its own session after its cursor. Each subscription has a number no other one gets, which its
// replay goes by.
//
// The hub holds each registered connection until the connection closes; closing runs the
// callback installed at registration, which removes it. shutdown() closes every stream
// (WebSockets with 1001), revokeDevice() every stream of one device (WebSockets with 1008).
//
// The main thread only stamps, logs and hands each event over (AgentStreamEvent): what costs as
// much as the event is long (writing a streamed reply's JSON, sealing it for each device, framing)
// happens on the stream threads, once per event or once per follower. A reply that grows with
// every piece is handed over by reference to its text, which only grows, not as a copy. A
// follower that reads more slowly than a reply streams gets the newest state of a message rather
// than every one before it (see AgentStreamSocket), and so does every follower of a long reply
// (past kMergedMinimumBytes) streaming fast; every other event, and the event log, keep every
// step. A replay gives each message's newest state only.
//
// Main thread only; nothing here reports an error to its caller. Sealing is done by the function
// the envelope layer installs with setSealer() (called on the stream threads); without one,
// sealed subscribers receive nothing.
class AgentRealtimeHub : public QObject {
    Q_OBJECT
public:
    // Seals the payload bytes for a device: throws whatever sealing throws.
    using Sealer = AgentStreamSealer;

    static constexpr qint64 kSSEReplayLimit = AgentRealtimeReplays::kSSEReplayLimit;
    static constexpr qint64 kSessionReplayLimit = AgentRealtimeReplays::kSessionReplayLimit;

    // Without a container nothing is stored: numbering starts at 1 and replays find nothing.
    explicit AgentRealtimeHub(std::shared_ptr<ModelContainer> container, QObject* parent = nullptr);
    ~AgentRealtimeHub() override;

    void setSealer(Sealer sealer);

    // Stamping and the event log.
    AgentEventMetadata makeEventMetadata();
    // The numbers of `count` stamps at once (see AgentRealtimeEventLog::reserveSequences).
    quint64 reserveEventSequences(quint64 count) { return m_log.reserveSequences(count); }
    // Groups the event log's commits (see AgentRealtimeEventLog::setCommitInterval).
    void setEventLogCommitInterval(std::chrono::milliseconds interval) { m_log.setCommitInterval(interval); }
    qint64 eventLogCommitCount() const { return m_log.commitCount(); }
    void persistEvent(const QString& type, const QByteArray& payload, const AgentEventMetadata& metadata);

    // Registration. Each replaces an earlier entry of the same connection and installs the
    // connection's onClose, which removes it again. A WebSocket's incoming frames are read from
    // its registration on, their room held to the device's share of the server's budget
    // (AgentWebSocketConnection::readFramesFor).
    void subscribe(const QString& stream, const QString& ownerID, std::shared_ptr<AgentWebSocketConnection> connection,
                   const std::optional<QString>& deviceID, const std::optional<QByteArray>& encryptionKey,
                   const QString& path);
    void subscribeSSE(std::shared_ptr<AgentSSEConnection> connection, const QString& deviceID,
                      const std::optional<QByteArray>& encryptionKey, const QString& path);
    void unsubscribe(const AgentWebSocketConnection* connection);
    void unsubscribeSSE(const AgentSSEConnection* connection);

    // The value to one WebSocket: through its subscription (sealed when it has a key and a
    // device), plain when it has none. A subscription with a key never gets plain JSON: a value
    // without a payload type is dropped and logged ("realtime.encrypt.failed").
    void send(const AgentRealtimePayload& value, AgentWebSocketConnection& connection,
              const std::optional<QString>& payloadType);
    // The value to every WebSocket subscription of that stream and owner.
    // With a merge key, the value is the newest state of something: it replaces an older one
    // with the same key still waiting for a follower.
    void publish(const AgentRealtimePayload& value, const QString& stream, const QString& ownerID,
                 const QString& payloadType, const QString& mergeKey = {});
    // An event to one SSE subscriber only, plain or sealed for its device, not logged (the
    // ready event); nothing when the connection has no subscription or sealing fails.
    void sendSSE(AgentSSEConnection& connection, const QString& type, const AgentRealtimePayload& payload,
                 const AgentEventMetadata& metadata);
    // The event to every SSE subscriber, logged first; stamped here when no stamp is given.
    // `stateKey` is what the event is a state of for a replay ("" for nothing); without one a
    // replay reads it from the logged payload. `sessionKey` is the session whose event it is,
    // logged beside it for that session stream's replay.
    void broadcastRealtimeEvent(const QString& type, const AgentRealtimePayload& payload,
                                const std::optional<AgentEventMetadata>& metadata = std::nullopt,
                                const QString& mergeKey = {}, const std::optional<QString>& stateKey = std::nullopt,
                                const std::optional<QString>& sessionKey = std::nullopt);
    // The same for an event anyone may cause without pairing (a pairing request's new state):
    // logged apart as the newest state of `key`, so that strangers can neither grow the log nor
    // push the phones' events out of it (see AgentRealtimeEventLog::persistApartEvent).
    void broadcastApartEvent(const QString& type, const AgentRealtimePayload& payload, const QString& key);
    // The merge key of a session event that is a state of something: an "item_completed" is
    // the completed state of its item, whose text a repeat would send again; none for the rest.
    // It is also the event's state key for a replay.
    static QString sessionEventMergeKey(const AgentSessionRealtimeEvent& event);
    // A session's message as "session.message" with that stamp: logged and sent to every SSE
    // subscriber (the message's JSON) and to the WebSocket subscribers of the session (in a
    // stream envelope). `appended` says the content is the last one published for this message
    // with that text added (a streamed piece), so only the piece costs anything here. Every
    // state of a message carries the message's merge key, so a follower that lags gets its newest
    // state in place of the older ones still waiting. Throws JSONWriteError when the message
    // cannot be written; then nothing is published.
    void publishSessionMessage(const AgentSessionMessage& message, const QString& sessionKey,
                               const AgentEventMetadata& stamp, const std::optional<QString>& appended);

    using ReplayedEvents = AgentRealtimeReplays::ReplayedEvents;
    using SessionPageRead = AgentRealtimeReplays::SessionPageRead;

    // A session stream's replay: the page (`page`, when given), then the session's own logged
    // "session.event"s after `after` as "session.status" envelopes (its newest `limit`, at most
    // 500, whatever other sessions logged since), of an item's "item_completed"s the newest only.
    //
    // Both are read and written off the main thread (with a store file), several streams' side
    // by side; what is published to the stream meanwhile waits for the replay and follows it,
    // the newer state of something in place of an older one. When the log cannot be read,
    // nothing of the replay is sent and `failed` runs (on the main thread, the stream still
    // subscribed); without it the stream is closed with 1011. Without a store nothing is sent.
    // The replay belongs to the stream's subscription now: should the stream go or subscribe
    // anew before it is read, it is dropped.
    void replaySessionStream(AgentWebSocketConnection& connection, const QString& sessionID, SessionPageRead page,
                             quint64 after, qint64 limit, std::function<void()> failed = {});
    // Runs `read` on a connection of its own on the store file, on the event log's reading
    // threads as a replay's reads are: for reads that grow with what they find (a page of long
    // messages). It sees what is committed; `read` must touch nothing of the main thread. Without
    // a store file it runs before this returns; the result is none when the store cannot be read
    // or there is no store (hasStore()).
    template <class T>
    QFuture<std::optional<T>> readStoreOffMainThread(std::function<T(ModelContext& context)> read)
    {
        return m_log.readOffMainThread<T>(
            [read = std::move(read)](AgentRealtimeEventReader& reader) { return read(reader.context()); });
    }
    bool hasStore() const { return m_log.hasStore(); }
    // The threads the replays and readStoreOffMainThread() read on.
    QThreadPool& replayReadingPool() { return m_log.readingPool(); }
    // How replays' reads wait their turn per device (see AgentRealtimeReplays::setReadQueue).
    void setReplayReadQueue(AgentRealtimeReplays::ReadQueue queue) { m_replays.setReadQueue(std::move(queue)); }
    // Runs on the event log's reading thread at the start of every replay read there: lets a
    // test hold the reads.
    void setReplayReadingHook(std::function<void()> hook) { m_log.setReadingHook(std::move(hook)); }
    // The logged events after the phone's last event id: the id of a logged event, or a decimal
    // number (an optional "+"); anything else, or none, replays the newest 500. Of these, each
    // message's newest "session.message" only, and each item's newest "item_completed" only,
    // each in its own place, and every other event as it is: a phone needs a message's newest
    // state, and a long reply logged in many states costs the replay that reply once.
    //
    // The log is read and the events written off the main thread (with a store file); events
    // broadcast meanwhile wait for the replay and follow it, the newer state of something in
    // place of an older one. When the log cannot be read, `failed` runs (on the main thread,
    // the stream still subscribed) and is to end the stream; without it the stream is closed. As
    // a session stream's, the replay belongs to the stream's subscription now.
    void replaySSEEvents(AgentSSEConnection& connection, const std::optional<QString>& lastEventID,
                         std::function<void()> failed = {});

    // The replies whose turn has no end in the log: by session key, the id of the newest reply
    // ("assistant" "message") logged after the session's last "turn_completed", for a session
    // whose turn an earlier process left without its end (stopped, killed). Empty when the log
    // cannot be read.
    QHash<QString, QString> repliesWithoutTurnEnd();

    void shutdown();
    void revokeDevice(const QString& deviceID);

    int sessionSubscriptionCount() const;
    int taskSubscriptionCount() const;

private:
    struct Subscription {
        QString stream;
        QString ownerID;
        std::shared_ptr<AgentWebSocketConnection> connection;
        std::optional<QString> deviceID;
        std::optional<QByteArray> encryptionKey;
        QString path;
        quint64 number = 0;
    };
    struct SSESubscription {
        QString deviceID;
        std::optional<QByteArray> encryptionKey;
        QString path;
        std::shared_ptr<AgentSSEConnection> connection;
        quint64 number = 0;
    };

    void sendRealtimePayload(const AgentRealtimePayload& value, Subscription& subscription,
                             const std::optional<QString>& payloadType);
    // The texts of the messages published most recently, which grow as replies stream, each
    // kept as it is written between the quotes of its JSON string. A trailing half of a
    // character (a high surrogate) is held back until its other half comes, since it is written
    // differently alone than as part of a pair.
    struct GrowingReply {
        AgentGrowingText written;
        qsizetype characters = 0;
        QString heldBack;
        quint64 lastUse = 0;
        // Adds the characters (the whole text when `fresh`); returns what was written for them,
        // or none when that is not what the characters would be written as on their own.
        std::optional<QByteArray> grow(QStringView characters, bool fresh);
    };
    static constexpr size_t kFollowedReplies = 8;
    // From how long a streamed reply's states are paced by the streams and replaced on their way
    // to them.
    static constexpr qsizetype kMergedMinimumBytes = 16 * 1024;
    GrowingReply& growingReply(const QString& messageID);

    int countSubscriptions(const QString& stream) const;
    void sendToSSESubscribers(const std::shared_ptr<const AgentStreamEvent>& event);

    void sendToSubscribers(const std::shared_ptr<const AgentStreamEvent>& event, const QString& stream,
                           const QString& ownerID);

    // By the connection, for calls that hold it; what ends later (a replay) goes by the number.
    std::unordered_map<const AgentWebSocketConnection*, Subscription> m_subscriptions;
    std::unordered_map<const AgentSSEConnection*, SSESubscription> m_sseSubscriptions;
    // The number of the latest subscription of either kind.
    quint64 m_subscriptionCount = 0;
    // The same connections, listed on their streams' threads for the broadcast.
    AgentSSEBroadcast m_sseBroadcast;
    AgentRealtimeEventLog m_log;
    AgentRealtimeReplays m_replays{m_log, m_sseBroadcast, this};
    Sealer m_sealer;
    std::unordered_map<QString, GrowingReply> m_replies;
    quint64 m_replyUses = 0;
    const AppLogger m_logger{QStringLiteral("Realtime")};
};
