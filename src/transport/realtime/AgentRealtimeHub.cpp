#include "transport/realtime/AgentRealtimeHub.h"

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QPointer>
#include <QStringView>

#include <algorithm>
#include <vector>

namespace {

const QString sessionStream = QStringLiteral("session");
const QString taskStream = QStringLiteral("task");
const QString sessionEventType = QStringLiteral("session.event");
const QString sessionMessageType = QStringLiteral("session.message");

// A text's contents as the JSON writer writes them between the quotes.
QByteArray escapedText(const QString& text)
{
    QByteArray written;
    appendJSONString(text, written);
    return written.sliced(1, written.size() - 2);
}

// A piece that begins or ends inside a character (half a surrogate pair) is written differently
// on its own than as part of the whole text.
bool escapesOnItsOwn(QStringView piece)
{
    return piece.isEmpty() || (!piece.front().isLowSurrogate() && !piece.back().isHighSurrogate());
}

} // namespace

AgentRealtimeHub::AgentRealtimeHub(std::shared_ptr<ModelContainer> container, QObject* parent)
    : QObject(parent), m_log(std::move(container))
{
}

AgentRealtimeHub::~AgentRealtimeHub() = default;

void AgentRealtimeHub::setSealer(Sealer sealer)
{
    m_sealer = std::move(sealer);
}

AgentEventMetadata AgentRealtimeHub::makeEventMetadata()
{
    return m_log.makeEventMetadata();
}

void AgentRealtimeHub::persistEvent(const QString& type, const QByteArray& payload, const AgentEventMetadata& metadata)
{
    m_log.persistEvent(type, payload, metadata);
}

void AgentRealtimeHub::subscribe(const QString& stream, const QString& ownerID,
                                 std::shared_ptr<AgentWebSocketConnection> connection,
                                 const std::optional<QString>& deviceID, const std::optional<QByteArray>& encryptionKey,
                                 const QString& path)
{
    const AgentWebSocketConnection* key = connection.get();
    connection->onClose = [hub = QPointer<AgentRealtimeHub>(this), key] {
        if (hub)
            hub->unsubscribe(key);
    };
    std::optional<AgentStreamSealing> sealing;
    if (deviceID && encryptionKey)
        sealing = AgentStreamSealing{m_sealer, *deviceID, *encryptionKey, path, stream, ownerID};
    connection->setSealing(std::move(sealing));
    // What the phone sends on the socket is read from now on, held to its device's share.
    connection->readFramesFor(deviceID.value_or(QString()));
    // What the entry it replaces was replayed is not this one's.
    if (const auto replaced = m_subscriptions.find(key); replaced != m_subscriptions.end())
        m_replays.dropSession(replaced->second.number);
    m_subscriptions.insert_or_assign(key, Subscription{stream, ownerID, std::move(connection), deviceID, encryptionKey,
                                                       path, ++m_subscriptionCount});
    m_logger.info("realtime.subscribe", {{"stream", stream}, {"owner", ownerID}});
}

void AgentRealtimeHub::subscribeSSE(std::shared_ptr<AgentSSEConnection> connection, const QString& deviceID,
                                    const std::optional<QByteArray>& encryptionKey, const QString& path)
{
    const AgentSSEConnection* key = connection.get();
    connection->onClose = [hub = QPointer<AgentRealtimeHub>(this), key] {
        if (hub)
            hub->unsubscribeSSE(key);
    };
    std::optional<AgentStreamSealing> sealing;
    if (encryptionKey)
        sealing = AgentStreamSealing{m_sealer, deviceID, *encryptionKey, path, QStringLiteral("sse"), deviceID};
    connection->setSealing(std::move(sealing));
    m_sseBroadcast.add(*connection);
    if (const auto replaced = m_sseSubscriptions.find(key); replaced != m_sseSubscriptions.end())
        m_replays.dropSSE(replaced->second.number);
    m_sseSubscriptions.insert_or_assign(
        key, SSESubscription{deviceID, encryptionKey, path, std::move(connection), ++m_subscriptionCount});
    m_logger.info("realtime.sse.subscribe");
}

void AgentRealtimeHub::unsubscribe(const AgentWebSocketConnection* connection)
{
    const auto found = m_subscriptions.find(connection);
    if (found == m_subscriptions.end())
        return;
    m_replays.dropSession(found->second.number);
    m_subscriptions.erase(found);
    m_logger.info("realtime.unsubscribe");
}

void AgentRealtimeHub::unsubscribeSSE(const AgentSSEConnection* connection)
{
    if (const auto found = m_sseSubscriptions.find(connection); found != m_sseSubscriptions.end()) {
        m_sseBroadcast.remove(*found->second.connection);
        m_replays.dropSSE(found->second.number);
        m_sseSubscriptions.erase(found);
    }
    m_logger.info("realtime.sse.unsubscribe");
}

void AgentRealtimeHub::sendRealtimePayload(const AgentRealtimePayload& value, Subscription& subscription,
                                           const std::optional<QString>& payloadType)
{
    AgentWebSocketConnection& connection = *subscription.connection;
    if (!subscription.deviceID || !subscription.encryptionKey) {
        connection.sendJSON(value);
        return;
    }
    // The phone asked for sealed messages: without a type nothing can be sealed for it.
    if (!payloadType) {
        m_logger.error("realtime.encrypt.failed", {{"stream", subscription.stream}, {"owner", subscription.ownerID}});
        return;
    }
    // Sealed and numbered on the stream's thread, in order with everything else it sends.
    connection.sendEvent(AgentStreamEvent::written(*payloadType, std::nullopt, 0, value.encodedOrNone()));
}

void AgentRealtimeHub::send(const AgentRealtimePayload& value, AgentWebSocketConnection& connection,
                            const std::optional<QString>& payloadType)
{
    const auto found = m_subscriptions.find(&connection);
    if (found == m_subscriptions.end()) {
        connection.sendJSON(value);
        return;
    }
    sendRealtimePayload(value, found->second, payloadType);
}

void AgentRealtimeHub::publish(const AgentRealtimePayload& value, const QString& stream, const QString& ownerID,
                               const QString& payloadType, const QString& mergeKey)
{
    // Written once; a value that cannot be written is reported by each stream, as its own send
    // would.
    sendToSubscribers(AgentStreamEvent::written(payloadType, std::nullopt, 0, value.encodedOrNone(), mergeKey), stream,
                      ownerID);
}

QString AgentRealtimeHub::sessionEventMergeKey(const AgentSessionRealtimeEvent& event)
{
    if (event.kind != QStringLiteral("item_completed") || !event.item)
        return {};
    const JSONValue id = event.item->value(QStringLiteral("id"));
    if (id.valueCase() != JSONValue::Case::string)
        return {};
    // Apart from the messages' keys (their ids), and per session: the SSE stream carries all.
    return QStringLiteral("item_completed ") + event.sessionID + u' ' + id.toString();
}

void AgentRealtimeHub::sendToSubscribers(const std::shared_ptr<const AgentStreamEvent>& event, const QString& stream,
                                         const QString& ownerID)
{
    // Every subscriber gets the same event, handed over to all of them in one go; each seals it
    // for its device, or takes the plain frame built once for all. A subscriber whose replay is
    // being read gets it after the replay.
    std::vector<AgentWebSocketConnection*> followers;
    std::vector<std::shared_ptr<AgentWebSocketConnection>> overflowed;
    for (const auto& [key, subscription] : m_subscriptions) {
        if (subscription.stream != stream || subscription.ownerID != ownerID)
            continue;
        switch (m_replays.holdForSession(subscription.number, event)) {
        case AgentRealtimeReplays::Holding::notReplaying:
            followers.push_back(subscription.connection.get());
            break;
        case AgentRealtimeReplays::Holding::held:
            break;
        case AgentRealtimeReplays::Holding::overflowed:
            overflowed.push_back(subscription.connection);
            break;
        }
    }
    if (!followers.empty())
        AgentWebSocketConnection::sendEvent(event, followers);
    // As a follower whose queue overflows: what waits for it would grow without end.
    for (const std::shared_ptr<AgentWebSocketConnection>& connection : overflowed) {
        m_logger.error("realtime.replay.overflowed", {{"stream", stream}, {"owner", ownerID}});
        connection->close(AgentWebSocketFraming::internalError);
    }
}

std::optional<QByteArray> AgentRealtimeHub::GrowingReply::grow(QStringView added, bool fresh)
{
    QString pending = fresh ? QString() : std::exchange(heldBack, QString());
    const bool alone = pending.isEmpty() && escapesOnItsOwn(added);
    pending.append(added);
    if (fresh)
        characters = 0;
    characters += added.size();
    if (!pending.isEmpty() && pending.back().isHighSurrogate()) {
        heldBack = pending.back();
        pending.chop(1);
    }
    QByteArray piece = escapedText(pending);
    if (fresh)
        written.assign(piece);
    else
        written.append(piece);
    if (!alone)
        return std::nullopt;
    return piece;
}

AgentRealtimeHub::GrowingReply& AgentRealtimeHub::growingReply(const QString& messageID)
{
    auto found = m_replies.find(messageID);
    if (found == m_replies.end()) {
        if (m_replies.size() >= kFollowedReplies) {
            m_replies.erase(std::min_element(m_replies.begin(), m_replies.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            }));
        }
        found = m_replies.try_emplace(messageID).first;
    }
    found->second.lastUse = ++m_replyUses;
    return found->second;
}

void AgentRealtimeHub::publishSessionMessage(const AgentSessionMessage& message, const QString& sessionKey,
                                             const AgentEventMetadata& stamp, const std::optional<QString>& appended)
{
    // Everything but the text is small: written here, around an empty text.
    AgentSessionMessage shell = message;
    shell.content = QString();
    const AgentSessionMessage::WrittenJSON around = shell.writtenJSON();

    // The text is written as it grows, a piece at a time.
    GrowingReply& reply = growingReply(message.id);
    const bool continues = appended && reply.characters + appended->size() == message.content.size();
    const std::optional<QByteArray> piece =
        continues ? reply.grow(*appended, false) : reply.grow(message.content, true);

    AgentRealtimeEventLog::GrowingPayload logged;
    logged.head = around.json.first(around.contentBegin);
    logged.tail = around.json.sliced(around.contentEnd);
    logged.key = message.id;
    if (continues && piece)
        logged.appended = *piece;
    logged.text = [&message] { return escapedText(message.content); };
    logged.settled = !message.isStreaming();
    logged.stateKey = QStringLiteral("message ") + message.id;
    m_log.persistGrowingEvent(sessionMessageType, stamp, logged);

    // The followers put the JSON together themselves: the text as written so far, inside the
    // rest of the message, written around an empty text.
    const AgentGrowingText::Snapshot text = reply.written.snapshot();
    const QByteArray held = reply.heldBack.isEmpty() ? QByteArray() : escapedText(reply.heldBack);
    const qsizetype size = around.json.size() + text.size() + 256;
    // Every state of a message is made redundant by the next one (a streamed piece, the
    // completed text, the end), so a follower that lags gets the newest and never two copies of
    // a long reply waiting at once; a follower that keeps up, whose queue is empty, gets every
    // state. A long reply's states are also paced and replaced on their way to the stream
    // threads, while a short reply's every piece reaches a follower that keeps up.
    const QString& mergeKey = message.id;
    const bool paced = size >= kMergedMinimumBytes;
    const auto spliced = [text, held](const QByteArray& shellJSON, qsizetype at) {
        QByteArray json;
        json.reserve(shellJSON.size() + text.size() + held.size());
        json.append(QByteArrayView(shellJSON).first(at));
        text.appendTo(json);
        json.append(held);
        json.append(QByteArrayView(shellJSON).sliced(at));
        return json;
    };
    if (!m_sseSubscriptions.empty()) {
        sendToSSESubscribers(std::make_shared<AgentStreamEvent>(
            sessionMessageType, stamp.eventID, stamp.sequence,
            [spliced, shellJSON = around.json, at = around.contentBegin] { return spliced(shellJSON, at); }, size,
            mergeKey, paced));
    }
    sendToSubscribers(
        std::make_shared<AgentStreamEvent>(
            sessionMessageType, std::nullopt, 0,
            [spliced, shell, stamp, shellJSON = around.json, at = around.contentBegin] {
                const auto envelope = [&stamp](const AgentSessionMessage& carried) {
                    return AgentSessionStreamEnvelope{sessionMessageType, stamp.eventID,      stamp.sequence,
                                                      stamp.protocolVersion, stamp.createdAt, carried,
                                                      std::nullopt}
                        .toJSON()
                        .toJSON();
                };
                // The envelope writes the message as the message writes itself, so the message's
                // JSON is found in it whole; should it not be, the message is read back instead.
                const QByteArray around = envelope(shell);
                const qsizetype found = around.indexOf(shellJSON);
                if (found >= 0)
                    return spliced(around, found + at);
                return envelope(AgentSessionMessage::fromJSON(parseJSON(spliced(shellJSON, at))));
            },
            size + 256, mergeKey, paced),
        sessionStream, sessionKey);
}

void AgentRealtimeHub::sendSSE(AgentSSEConnection& connection, const QString& type, const AgentRealtimePayload& payload,
                               const AgentEventMetadata& metadata)
{
    if (!m_sseSubscriptions.contains(&connection))
        return;
    if (std::optional<QByteArray> json = payload.encodedOrNone())
        connection.sendEvent(AgentStreamEvent::written(type, metadata.eventID, metadata.sequence, std::move(json)));
}

void AgentRealtimeHub::broadcastRealtimeEvent(const QString& type, const AgentRealtimePayload& payload,
                                              const std::optional<AgentEventMetadata>& metadata,
                                              const QString& mergeKey, const std::optional<QString>& stateKey,
                                              const std::optional<QString>& sessionKey)
{
    const AgentEventMetadata stamp = metadata ? *metadata : makeEventMetadata();
    std::optional<QByteArray> json = payload.encodedOrNone();
    if (!json) {
        m_logger.error("realtime.global-encode.failed", {{"event", type}});
        return;
    }
    m_log.persistEvent(type, *json, stamp, std::nullopt, stateKey, sessionKey);
    if (!m_sseSubscriptions.empty())
        sendToSSESubscribers(AgentStreamEvent::written(type, stamp.eventID, stamp.sequence, std::move(json), mergeKey));
}

void AgentRealtimeHub::broadcastApartEvent(const QString& type, const AgentRealtimePayload& payload, const QString& key)
{
    const AgentEventMetadata stamp = makeEventMetadata();
    std::optional<QByteArray> json = payload.encodedOrNone();
    if (!json) {
        m_logger.error("realtime.global-encode.failed", {{"event", type}});
        return;
    }
    m_log.persistApartEvent(type, *json, stamp, key);
    if (!m_sseSubscriptions.empty())
        sendToSSESubscribers(AgentStreamEvent::written(type, stamp.eventID, stamp.sequence, std::move(json)));
}

void AgentRealtimeHub::sendToSSESubscribers(const std::shared_ptr<const AgentStreamEvent>& event)
{
    // Every subscriber gets the same event, handed to each stream thread once for all of its
    // subscribers; each seals it for its device, or takes the plain chunk built once for all.
    m_sseBroadcast.send(event);
    // As a stream whose queue overflows: what waits for it would grow without end.
    for (const std::shared_ptr<AgentSSEConnection>& connection : m_replays.holdForSSE(event)) {
        m_logger.error("realtime.replay.overflowed", {{"stream", QStringLiteral("sse")}});
        connection->close();
    }
}

void AgentRealtimeHub::replaySessionStream(AgentWebSocketConnection& connection, const QString& sessionID,
                                           SessionPageRead page, quint64 after, qint64 limit,
                                           std::function<void()> failed)
{
    const auto found = m_subscriptions.find(&connection);
    if (found == m_subscriptions.end())
        return;
    m_replays.replaySession(found->second.number, found->second.connection, found->second.deviceID.value_or(QString()),
                            sessionID, std::move(page), after, limit, std::move(failed));
}

void AgentRealtimeHub::replaySSEEvents(AgentSSEConnection& connection, const std::optional<QString>& lastEventID,
                                       std::function<void()> failed)
{
    const auto found = m_sseSubscriptions.find(&connection);
    if (found == m_sseSubscriptions.end())
        return;
    m_replays.replaySSE(found->second.number, found->second.connection, found->second.deviceID, lastEventID,
                        std::move(failed));
}

QHash<QString, QString> AgentRealtimeHub::repliesWithoutTurnEnd()
{
    QHash<QString, QString> open;
    // The replies' texts are not needed, only who they are and what followed them.
    const auto records =
        m_log.newestWithoutTexts({sessionMessageType, sessionEventType}, AgentRealtimeEventLog::kCapacity);
    if (!records)
        return open;
    for (const AgentRealtimeEventRecord& record : *records) {
        try {
            if (record.eventType == sessionMessageType) {
                const QJsonObject message = parseJSON(record.payloadJSON.toUtf8()).toObject();
                if (message.value(QStringLiteral("role")).toString() == QStringLiteral("assistant")
                    && message.value(QStringLiteral("kind")).toString() == QStringLiteral("message"))
                    open.insert(message.value(QStringLiteral("sessionId")).toString(),
                                message.value(QStringLiteral("id")).toString());
            } else if (record.payloadJSON.contains(u"turn_completed")) {
                const QJsonObject event = parseJSON(record.payloadJSON.toUtf8()).toObject();
                if (event.value(QStringLiteral("kind")).toString() == QStringLiteral("turn_completed"))
                    open.remove(event.value(QStringLiteral("sessionId")).toString());
            }
        } catch (const JSONDecodeError&) {
        }
    }
    return open;
}

void AgentRealtimeHub::shutdown()
{
    std::vector<std::shared_ptr<AgentWebSocketConnection>> webSockets;
    std::vector<std::shared_ptr<AgentSSEConnection>> streams;
    for (const auto& [key, subscription] : m_subscriptions)
        webSockets.push_back(subscription.connection);
    for (const auto& [key, subscription] : m_sseSubscriptions)
        streams.push_back(subscription.connection);
    for (const auto& connection : streams)
        m_sseBroadcast.remove(*connection);
    m_subscriptions.clear();
    m_sseSubscriptions.clear();
    m_replays.clear();
    for (const auto& connection : webSockets)
        connection->close(AgentWebSocketFraming::goingAway);
    for (const auto& connection : streams)
        connection->close();
    m_logger.info("realtime.shutdown");
}

void AgentRealtimeHub::revokeDevice(const QString& deviceID)
{
    std::vector<std::shared_ptr<AgentWebSocketConnection>> webSockets;
    std::vector<std::shared_ptr<AgentSSEConnection>> streams;
    for (const auto& [key, subscription] : m_subscriptions) {
        if (subscription.deviceID == deviceID)
            webSockets.push_back(subscription.connection);
    }
    for (const auto& [key, subscription] : m_sseSubscriptions) {
        if (subscription.deviceID == deviceID)
            streams.push_back(subscription.connection);
    }
    // Each close runs the connection's onClose, which removes its entry.
    for (const auto& connection : webSockets)
        connection->close(AgentWebSocketFraming::policyViolation);
    for (const auto& connection : streams)
        connection->close();
    m_logger.info("realtime.device-revoked", {{"device", deviceID}, {"ws", webSockets.size()}, {"sse", streams.size()}});
}

int AgentRealtimeHub::countSubscriptions(const QString& stream) const
{
    return int(std::count_if(m_subscriptions.begin(), m_subscriptions.end(),
                             [&stream](const auto& entry) { return entry.second.stream == stream; }));
}

int AgentRealtimeHub::sessionSubscriptionCount() const
{
    return countSubscriptions(sessionStream);
}

int AgentRealtimeHub::taskSubscriptionCount() const
{
    return countSubscriptions(taskStream);
}
