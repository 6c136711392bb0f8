#pragma once

#include "core/sessions/AgentRealtimeEventRecord.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContext.h"
#include "transport/realtime/AgentStreamEvent.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class AgentHTTPClientPresence;
class AgentRealtimeEventLog;
class AgentRealtimeEventReader;
class AgentSSEBroadcast;
class AgentSSEConnection;
class AgentWebSocketConnection;

// What a stream that opens is replayed from the event log: a session stream its page of messages
// and its session's logged events, an SSE stream the logged events after its last one. With a
// store file both are read and written off the main thread, several streams' side by side; the
// live events published to a stream meanwhile wait for its replay and follow it, the newer state
// of something in place of an older one.
//
// A replay, the live events held for it and its end belong to the subscription that asked for
// it, named by the number the hub gave that subscription, which no other subscription ever gets;
// never by its connection's address, which the next connection may have once this one is gone.
// A subscription that goes drops its replay and what was held for it (drop...()); what its read
// brings back later is dropped too, as is that of a replay the subscription has since begun
// anew. So a stream gets its own replay only, whatever streams come and go while it is read.
//
// A replay is read only while its stream's client is still there (its connection's presence, which
// the socket's thread marks the moment the connection ends), and each device's reads wait their
// turn in a queue of its own (setReadQueue), so that a phone opening and dropping streams in a
// loop holds up neither another phone's replay nor anything else read on those threads. A device
// whose queue is full is refused: its WebSocket is closed with 1013 (try again later), its SSE
// stream told and ended. What was read reaches the stream in one hand-over to its thread.
//
// Main thread only; the reads run on the event log's reading threads and come back to `context`
// through a watcher it owns (whenFinished), told once however the read's end and the watching
// cross.
class AgentRealtimeReplays {
public:
    // The events a replay sends, in order.
    using ReplayedEvents = std::vector<std::shared_ptr<const AgentStreamEvent>>;
    // Who a replay is read for: its device (empty when none is known) and whether its stream's
    // client is still there.
    struct Reader {
        QString deviceID;
        std::shared_ptr<AgentHTTPClientPresence> client;
    };
    // A replay's read, to be run on one of the event log's reading threads.
    using Read = std::function<std::optional<ReplayedEvents>()>;
    // Takes the read into the reader's queue on the event log's reading threads, or gives none
    // when the reader has too much waiting. The future fails (WorkAbandoned) when the client
    // left before the read started or while it ran.
    using ReadQueue = std::function<std::optional<QFuture<std::optional<ReplayedEvents>>>(const Reader&, Read)>;
    // A session stream's page of stored messages as the events that begin its replay, read
    // through the context the replay reads the log with. Any thread: touches nothing of the main
    // thread.
    using SessionPageRead = std::function<ReplayedEvents(ModelContext& context)>;

    static constexpr qint64 kSSEReplayLimit = 500;
    static constexpr qint64 kSessionReplayLimit = 500;

    AgentRealtimeReplays(AgentRealtimeEventLog& log, AgentSSEBroadcast& broadcast, QObject* context);
    AgentRealtimeReplays(const AgentRealtimeReplays&) = delete;
    AgentRealtimeReplays& operator=(const AgentRealtimeReplays&) = delete;

    // Without a queue every read goes to the reading threads as it comes.
    void setReadQueue(ReadQueue queue) { m_readQueue = std::move(queue); }

    // The subscription's session stream replay: the page (when given), then the session's own
    // logged "session.event"s after `after` as "session.status" envelopes, the newest `limit`
    // (at most kSessionReplayLimit), of an item's "item_completed"s the newest only. When the
    // log cannot be read nothing of it is sent and `failed` runs (the stream still subscribed);
    // without it the stream is closed with 1011. Without a store nothing is sent.
    void replaySession(quint64 subscription, std::shared_ptr<AgentWebSocketConnection> connection,
                       const QString& deviceID, const QString& sessionID, SessionPageRead page, quint64 after,
                       qint64 limit, std::function<void()> failed);
    // The subscription's SSE replay: the newest kSSEReplayLimit logged events after the one the
    // last event id names (the id of a logged event, else the decimal number it spells, else 0),
    // each message's and each item's newest state only, in its own place. The stream leaves the
    // broadcast while it is read. When the log cannot be read `failed` runs (and is to end the
    // stream); without it the stream is closed.
    void replaySSE(quint64 subscription, std::shared_ptr<AgentSSEConnection> connection, const QString& deviceID,
                   const std::optional<QString>& lastEventID, std::function<void()> failed);

    // A live event for a session stream's subscription: held when its replay is being read;
    // `overflowed` when more waits for it than a stream's queue may hold.
    enum class Holding { notReplaying, held, overflowed };
    Holding holdForSession(quint64 subscription, const std::shared_ptr<const AgentStreamEvent>& event);
    // A broadcast event, held for every SSE replay being read; the connections of those for
    // which more now waits than a stream's queue may hold.
    std::vector<std::shared_ptr<AgentSSEConnection>> holdForSSE(const std::shared_ptr<const AgentStreamEvent>& event);

    // The subscription has gone: its replay is dropped, with what was held for it.
    void dropSession(quint64 subscription) { m_sessionReplays.erase(subscription); }
    void dropSSE(quint64 subscription) { m_sseReplays.erase(subscription); }
    void clear();

private:
    // The live events that wait for a replay, in order; an event with a merge key replaces an
    // older one with the same key.
    struct HeldEvents {
        std::vector<std::shared_ptr<const AgentStreamEvent>> events;
        qint64 bytes = 0;
    };
    template <class Connection>
    struct Replay {
        quint64 number = 0;
        std::shared_ptr<Connection> connection;
        HeldEvents held;
    };
    // By the number of the subscription whose replay it is.
    template <class Connection>
    using Replays = std::unordered_map<quint64, Replay<Connection>>;

    // Adds the event in place of an older state of the same thing; true when more waits than a
    // stream's queue may hold.
    static bool hold(HeldEvents& held, const std::shared_ptr<const AgentStreamEvent>& event);
    // Ends the replay: none when its subscription has gone or has begun another since.
    template <class Connection>
    std::optional<Replay<Connection>> take(Replays<Connection>& replays, quint64 subscription, quint64 replay,
                                           const QString& stream);

    // What a replay's read came back with: its events, none when the log could not be read, or
    // `refused` when its reader's queue had no room.
    struct Outcome {
        std::optional<ReplayedEvents> events;
        bool refused = false;
    };
    // Starts the read for the reader (queued when there is a queue); none when it is refused.
    std::optional<QFuture<std::optional<ReplayedEvents>>> startRead(const Reader& reader, Read read);
    // What a read that ended came back with; none when its client left.
    static std::optional<Outcome> outcomeOf(QFuture<std::optional<ReplayedEvents>> done);
    void deliverSession(AgentWebSocketConnection& connection, const QString& sessionID, Outcome outcome,
                        HeldEvents held, const std::function<void()>& failed);
    void deliverSSE(AgentSSEConnection& connection, Outcome outcome, std::optional<HeldEvents> held,
                    const std::function<void()>& failed);

    // The session's logged events as a session stream replays them. Any thread.
    static void appendSessionEvents(AgentRealtimeEventReader& reader, const QString& sessionID, quint64 after,
                                    qint64 limit, ReplayedEvents& events);
    // The logged records as the events a replay sends. Any thread.
    static ReplayedEvents replayedEvents(std::vector<AgentRealtimeEventRecord> records);
    // What a logged event is a state of, for a replay that gives only the newest of each: a
    // message, or the item an "item_completed" completes. Taken from the key logged beside the
    // event; only an event logged without one has its payload read.
    static std::optional<QString> replayStateKey(const AgentRealtimeEventRecord& record);

    AgentRealtimeEventLog& m_log;
    AgentSSEBroadcast& m_broadcast;
    QObject* const m_context;
    Replays<AgentWebSocketConnection> m_sessionReplays;
    Replays<AgentSSEConnection> m_sseReplays;
    quint64 m_replayCount = 0;
    ReadQueue m_readQueue;
    const AppLogger m_logger{QStringLiteral("Realtime")};
};
