/*
 * Replays logged events to a stream that opens, without letting live events overtake them. A
 * replay starts a read on the log's reading threads and records itself under its subscription;
 * while that record exists, live events are collected in it. When the read ends, the continuation
 * takes the record out, turns the read's result or exception into an outcome, and sends the logged
 * events followed by the held ones. If the record is gone or carries another number, the result is
 * discarded. When the log does not read off the main thread, the caller waits for the read and
 * nothing is held.
 */
#include "transport/realtime/AgentRealtimeReplays.h"

#include "core/async/WhenFinished.h"
#include "core/json/JSONDecodeError.h"
#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "platform/threads/WorkAbandonment.h"
#include "transport/realtime/AgentRealtimeEventLog.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "transport/realtime/AgentRealtimePayload.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentStreamSocket.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace {

// The first two name the stream in log lines; the last two are compared with the event types
// stored in the log, so they must stay as they were logged.
const QString replayedSessionStream = QStringLiteral("session");
const QString replayedSSEStream = QStringLiteral("sse");
const QString loggedSessionEvent = QStringLiteral("session.event");
const QString loggedSessionMessage = QStringLiteral("session.message");

// Of records in the order they were logged, the newest `limit`, of the states of one thing the
// newest only, each in its own place.
void keepNewestStates(std::vector<AgentRealtimeEventRecord>& records, qint64 limit,
                      const std::function<std::optional<QString>(const AgentRealtimeEventRecord&)>& stateKey)
{
    // The caller joins two lists, so the order is restored here. Newest first means the first
    // sight of a key is its newest state: 5 (A), 7 (B), 9 (A) with limit 3 keeps 9 and 7, drops 5,
    // and comes back as 7, 9.
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.eventSequence > b.eventSequence; });
    std::unordered_set<QString> seen;
    std::vector<AgentRealtimeEventRecord> kept;
    for (AgentRealtimeEventRecord& record : records) {
        if (qint64(kept.size()) >= limit)
            break;
        const std::optional<QString> key = stateKey(record);
        // A record without a key is a state of nothing and is kept; insert() reports true only for
        // the first record of a key.
        if (!key || seen.insert(*key).second)
            kept.push_back(std::move(record));
    }
    std::reverse(kept.begin(), kept.end());
    records = std::move(kept);
}

} // namespace

// Both references must outlive this object. The continuations run through the context and capture
// this object, so the context must not run them after it is gone.
AgentRealtimeReplays::AgentRealtimeReplays(AgentRealtimeEventLog& log, AgentSSEBroadcast& broadcast, QObject* context)
    : m_log(log), m_broadcast(broadcast), m_context(context)
{
}

void AgentRealtimeReplays::replaySession(quint64 subscription, std::shared_ptr<AgentWebSocketConnection> connection,
                                         const QString& deviceID, const QString& sessionID, SessionPageRead page,
                                         quint64 after, qint64 limit, std::function<void()> failed)
{
    if (!m_log.hasStore())
        return;
    // A limit of 0 or below becomes 1, and 2000 becomes 500.
    const qint64 count = std::clamp<qint64>(limit, 1, kSessionReplayLimit);
    // Up to the newest event logged now; every later one is live, and waits for the replay.
    std::function<ReplayedEvents(AgentRealtimeEventReader&)> read =
        [sessionID, page = std::move(page), after, count](AgentRealtimeEventReader& reader) {
            ReplayedEvents events;
            // The page is optional. Its events come first, and the logged ones are appended behind
            // them.
            if (page)
                events = page(reader.context());
            // A client that left while its page was read is read nothing more.
            WorkAbandonment::stopIfAbandoned();
            appendSessionEvents(reader, sessionID, after, count, events);
            return events;
        };
    if (!m_log.readsOffMainThread()) {
        // result() waits here on the main thread, so no live event can be published meanwhile and
        // the held events are empty.
        deliverSession(*connection, sessionID, {m_log.readOffMainThread<ReplayedEvents>(std::move(read)).result()}, {},
                       failed);
        return;
    }
    std::optional<QFuture<std::optional<ReplayedEvents>>> reading =
        startRead({deviceID, connection->presence()}, m_log.preparedRead<ReplayedEvents>(std::move(read)));
    // The queue had no room. No replay has been recorded yet for this read, so there is nothing to
    // undo.
    if (!reading) {
        deliverSession(*connection, sessionID, {std::nullopt, true}, {}, failed);
        return;
    }
    // The number tells this replay from an earlier one of the same subscription. If subscription 4
    // starts replay 1 and then replay 2, the record holds 2 when read 1 ends, and take() discards
    // read 1. Assigning over the old record also drops the events held for it.
    const quint64 replay = ++m_replayCount;
    m_sessionReplays.insert_or_assign(subscription, Replay<AgentWebSocketConnection>{replay, std::move(connection), {}});
    whenFinished(m_context, *reading, [this, subscription, replay, sessionID,
                                       failed = std::move(failed)](QFuture<std::optional<ReplayedEvents>> done) {
        // The record is taken out before anything is delivered, so an event published from here on
        // is no longer held.
        std::optional<Replay<AgentWebSocketConnection>> taken = take(m_sessionReplays, subscription, replay, replayedSessionStream);
        if (!taken)
            return;
        const std::optional<Outcome> outcome = outcomeOf(std::move(done));
        if (outcome)
            deliverSession(*taken->connection, sessionID, std::move(*outcome), std::move(taken->held), failed);
    });
}

void AgentRealtimeReplays::replaySSE(quint64 subscription, std::shared_ptr<AgentSSEConnection> connection,
                                     const QString& deviceID, const std::optional<QString>& lastEventID,
                                     std::function<void()> failed)
{
    if (!m_log.hasStore())
        return;
    // A client that names no last event starts from 0.
    const QString id = lastEventID.value_or(QStringLiteral("0"));
    // Up to the newest event logged now; every later one is live, and waits for the replay.
    std::function<ReplayedEvents(AgentRealtimeEventReader&)> read = [id](AgentRealtimeEventReader& reader) {
        // A logged event's id wins over its reading as a number. If no logged event has the id
        // "42", the replay starts after 42; text that is neither gives 0.
        const quint64 after = reader.positionOf(id).value_or(parseUnsignedDecimalText(id).value_or(0));
        return replayedEvents(reader.newestAfter(after, kSSEReplayLimit, std::nullopt, replayStateKey));
    };
    if (!m_log.readsOffMainThread()) {
        // The stream has not left the broadcast on this path, which the missing held events tell
        // deliverSSE().
        deliverSSE(*connection, {m_log.readOffMainThread<ReplayedEvents>(std::move(read)).result()}, std::nullopt,
                   failed);
        return;
    }
    std::optional<QFuture<std::optional<ReplayedEvents>>> reading =
        startRead({deviceID, connection->presence()}, m_log.preparedRead<ReplayedEvents>(std::move(read)));
    if (!reading) {
        deliverSSE(*connection, {std::nullopt, true}, std::nullopt, failed);
        return;
    }
    const quint64 replay = ++m_replayCount;
    // Leaving the broadcast keeps live events from reaching the client ahead of the replay;
    // holdForSSE() collects them instead. This comes after the refusal check, so a refused stream
    // was never removed, and before the connection is moved away on the next line.
    m_broadcast.remove(*connection);
    m_sseReplays.insert_or_assign(subscription, Replay<AgentSSEConnection>{replay, std::move(connection), {}});
    whenFinished(m_context, *reading, [this, subscription, replay,
                                       failed = std::move(failed)](QFuture<std::optional<ReplayedEvents>> done) {
        std::optional<Replay<AgentSSEConnection>> taken = take(m_sseReplays, subscription, replay, replayedSSEStream);
        if (!taken)
            return;
        const std::optional<Outcome> outcome = outcomeOf(std::move(done));
        // With no outcome the client has left, and the stream is not put back into the broadcast.
        if (outcome)
            deliverSSE(*taken->connection, std::move(*outcome), std::move(taken->held), failed);
    });
}

std::optional<QFuture<std::optional<AgentRealtimeReplays::ReplayedEvents>>>
AgentRealtimeReplays::startRead(const Reader& reader, Read read)
{
    if (m_readQueue)
        return m_readQueue(reader, std::move(read));
    // Without a queue the pool accepts the read however many are waiting, so this path never
    // refuses.
    return QtConcurrent::run(&m_log.readingPool(), std::move(read));
}

std::optional<AgentRealtimeReplays::Outcome>
AgentRealtimeReplays::outcomeOf(QFuture<std::optional<ReplayedEvents>> done)
{
    try {
        // result() rethrows what the read threw. An abandoned read gives no outcome at all, so the
        // caller stays silent; any other exception gives an outcome without events, which the
        // caller reports as a failure.
        return Outcome{done.result()};
    } catch (const WorkAbandoned&) {
        // Its client left: the stream is on its way out, and nothing is sent to it.
        return std::nullopt;
    } catch (...) {
        // Anything else that stopped the read is a replay that could not be read.
        return Outcome{};
    }
}

template <class Connection>
std::optional<AgentRealtimeReplays::Replay<Connection>>
AgentRealtimeReplays::take(Replays<Connection>& replays, quint64 subscription, quint64 replay,
                           const QString& stream)
{
    const auto found = replays.find(subscription);
    if (found == replays.end() || found->second.number != replay) {
        m_logger.info("realtime.replay.dropped", {{"stream", stream}});
        return std::nullopt;
    }
    // The connection and held events are moved out first, because erase() destroys the record.
    Replay<Connection> taken = std::move(found->second);
    replays.erase(found);
    return taken;
}

AgentRealtimeReplays::Holding AgentRealtimeReplays::holdForSession(quint64 subscription,
                                                                   const std::shared_ptr<const AgentStreamEvent>& event)
{
    const auto found = m_sessionReplays.find(subscription);
    if (found == m_sessionReplays.end())
        return Holding::notReplaying;
    // On overflow the event has already been added and the replay stays recorded; ending it is
    // left to the caller.
    return hold(found->second.held, event) ? Holding::overflowed : Holding::held;
}

std::vector<std::shared_ptr<AgentSSEConnection>>
AgentRealtimeReplays::holdForSSE(const std::shared_ptr<const AgentStreamEvent>& event)
{
    std::vector<std::shared_ptr<AgentSSEConnection>> overflowed;
    // Every replay shares the same event object. Overflowing replays are only reported, not
    // erased, so the loop's iterators stay valid.
    for (auto& [subscription, replay] : m_sseReplays) {
        if (hold(replay.held, event))
            overflowed.push_back(replay.connection);
    }
    return overflowed;
}

void AgentRealtimeReplays::clear()
{
    // Reads still running find no record when they end and are discarded. The replay counter is
    // not reset, so an old read cannot match a later replay.
    m_sessionReplays.clear();
    m_sseReplays.clear();
}

bool AgentRealtimeReplays::hold(HeldEvents& held, const std::shared_ptr<const AgentStreamEvent>& event)
{
    // An event with an empty merge key replaces nothing. With a key there is at most one older
    // event to find, since each addition removes its predecessor.
    if (!event->mergeKey().isEmpty()) {
        const auto older = std::find_if(held.events.begin(), held.events.end(), [&event](const auto& waiting) {
            return waiting->mergeKey() == event->mergeKey();
        });
        if (older != held.events.end()) {
            // The old size is subtracted before erase() invalidates the iterator. The new state
            // goes to the end, not into the old position: with A (100 bytes) and B (50) held, a
            // new A of 120 leaves B, A and 150 - 100 + 120 = 170 bytes.
            held.bytes -= (*older)->sizeHint();
            held.events.erase(older);
        }
    }
    held.events.push_back(event);
    held.bytes += event->sizeHint();
    // Exactly the limit still fits; only more than that overflows.
    return held.bytes > AgentStreamSocket::kQueueLimitBytes;
}

void AgentRealtimeReplays::deliverSession(AgentWebSocketConnection& connection, const QString& sessionID,
                                          Outcome outcome, HeldEvents held, const std::function<void()>& failed)
{
    // Tested first because a refused outcome has no events either and would otherwise be taken for
    // a failed read. The failure callback is not run for a refusal.
    if (outcome.refused) {
        m_logger.error("realtime.replay.refused", {{"stream", replayedSessionStream}});
        connection.close(AgentWebSocketFraming::tryAgainLater);
        return;
    }
    if (!outcome.events) {
        m_logger.error("realtime.replay.failed", {{"stream", replayedSessionStream}, {"owner", sessionID}});
        if (failed)
            failed();
        else
            connection.close(AgentWebSocketFraming::internalError);
        return;
    }
    // One hand-over to the stream's thread, however long the replay.
    auto events = std::make_shared<ReplayedEvents>(std::move(*outcome.events));
    // The held events were published after the read was prepared, so they belong behind the logged
    // ones.
    events->insert(events->end(), std::make_move_iterator(held.events.begin()), std::make_move_iterator(held.events.end()));
    // The shared pointer lets the lambda be copied without copying the events. Calling it empties
    // the vector, so only the first call yields them.
    connection.sendEventsMadeOnStream([events] { return std::move(*events); });
}

void AgentRealtimeReplays::deliverSSE(AgentSSEConnection& connection, Outcome outcome, std::optional<HeldEvents> held,
                                      const std::function<void()>& failed)
{
    // Unlike a session stream, a refused SSE stream also goes through the failure callback; only
    // the log line differs. A stream that had left the broadcast is not added back here.
    if (!outcome.events) {
        if (outcome.refused)
            m_logger.error("realtime.replay.refused", {{"stream", replayedSSEStream}});
        else
            m_logger.error("realtime.replay.failed", {{"stream", replayedSSEStream}});
        if (failed)
            failed();
        else
            connection.close();
        return;
    }
    // One hand-over to the stream's thread, however long the replay.
    ReplayedEvents events = std::move(*outcome.events);
    // Missing and empty differ: missing means the stream never left the broadcast, empty means it
    // left and no live event came meanwhile, so it must still be added back.
    if (held)
        events.insert(events.end(), std::make_move_iterator(held->events.begin()),
                      std::make_move_iterator(held->events.end()));
    // The replay is sent before the stream rejoins the broadcast, so later live events follow it.
    connection.sendEvents(std::move(events));
    if (held)
        m_broadcast.add(connection);
}

void AgentRealtimeReplays::appendSessionEvents(AgentRealtimeEventReader& reader, const QString& sessionID,
                                               quint64 after, qint64 limit, ReplayedEvents& events)
{
    // The session's own events, by the session they were logged with.
    std::vector<AgentRealtimeEventRecord> records =
        reader.newestOfSession(sessionID, after, limit, loggedSessionEvent, replayStateKey);
    // Events logged before they named their session are matched by their payload, among the
    // newest of them. A payload that does not even hold the session's id as its JSON writes it
    // is another session's, and is not read (another session's long reply).
    QByteArray writtenID;
    // The id is escaped as it would be inside a JSON string, without quotes: a"b is searched for
    // as a\"b.
    appendJSONStringContent(sessionID.toUtf8(), writtenID);
    const QString written = QString::fromUtf8(writtenID);
    bool unnamed = false;
    for (AgentRealtimeEventRecord& record :
         reader.newestOfSession(std::nullopt, after, limit, loggedSessionEvent, replayStateKey)) {
        // This is only a cheap filter, since the id may also appear in another session's text; the
        // parsed session id decides below.
        if (!record.payloadJSON.contains(written))
            continue;
        records.push_back(std::move(record));
        unnamed = true;
    }
    // The limit was given to each lookup separately, so the joined list can hold twice as many,
    // and its order is broken. Without a match the first list stands as it was read.
    if (unnamed)
        keepNewestStates(records, limit, replayStateKey);
    for (const AgentRealtimeEventRecord& record : records) {
        // The payload made below refers to this envelope, which therefore has to live until the
        // encoding has returned.
        AgentSessionStreamEnvelope envelope;
        try {
            envelope.event = AgentSessionRealtimeEvent::fromJSON(parseJSON(record.payloadJSON.toUtf8()));
        } catch (const JSONDecodeError&) {
            // One unreadable payload costs only its own record. Records skipped in this loop have
            // already counted towards the limit, so fewer may be sent.
            continue;
        }
        if (envelope.event->sessionID != sessionID)
            continue;
        envelope.type = QStringLiteral("session.status");
        // The logged id, sequence and time travel inside the envelope's JSON, so the client sees
        // the original values; the stream event around it is made with no id and sequence 0.
        envelope.eventId = record.eventID;
        envelope.sequence = AgentRealtimeEventLog::sequenceOf(record.eventSequence);
        envelope.protocolVersion = record.protocolVersion;
        envelope.createdAt = record.createdAt;
        // Sealed, when the stream is, on its thread, as every other event.
        events.push_back(AgentStreamEvent::written(envelope.type, std::nullopt, 0,
                                                   AgentRealtimePayload(envelope).encodedOrNone()));
    }
}

AgentRealtimeReplays::ReplayedEvents AgentRealtimeReplays::replayedEvents(std::vector<AgentRealtimeEventRecord> records)
{
    ReplayedEvents events;
    events.reserve(records.size());
    for (AgentRealtimeEventRecord& record : records) {
        // The payload is sent as it was logged, without being parsed again.
        events.push_back(AgentStreamEvent::written(record.eventType, std::move(record.eventID),
                                                   AgentRealtimeEventLog::sequenceOf(record.eventSequence),
                                                   record.payloadJSON.toUtf8()));
        // Each record's text goes as soon as its event holds its own bytes.
        record.payloadJSON = QString();
    }
    return events;
}

std::optional<QString> AgentRealtimeReplays::replayStateKey(const AgentRealtimeEventRecord& record)
{
    // Three cases: a key is used as it is, an empty key says the event is no state of anything,
    // and only a missing key leads to the payload.
    if (record.stateKey) {
        if (record.stateKey->isEmpty())
            return std::nullopt;
        return *record.stateKey;
    }
    // Logged without its key (before keys were logged, or by a caller that gave none).
    try {
        if (record.eventType == loggedSessionMessage) {
            // Logged without its growing text, so its id is read from the small rest of the
            // payload, before any text is.
            const QJsonValue id = parseJSON(record.payloadJSON.toUtf8()).toObject().value(QStringLiteral("id"));
            // The prefix keeps message ids apart from item keys, as both share one set: id 42 as a
            // string becomes "message 42". A payload that is not an object, or has no string id,
            // gives no key.
            if (id.isString())
                return QStringLiteral("message ") + id.toString();
        } else if (record.eventType == loggedSessionEvent && record.payloadJSON.contains(u"item_completed")) {
            // The text search before this spares parsing events that cannot be completions; it may
            // match elsewhere in the payload, so an empty merge key still means no state.
            const QString key = AgentRealtimeHub::sessionEventMergeKey(
                AgentSessionRealtimeEvent::fromJSON(parseJSON(record.payloadJSON.toUtf8())));
            if (!key.isEmpty())
                return key;
        }
    } catch (const JSONDecodeError&) {
    }
    // An unreadable payload ends here too, and its event is kept as one of its own.
    return std::nullopt;
}
