#include "transport/realtime/AgentRealtimeHub.h"

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONNumberText.h"
#include "core/json/JSONObjectReader.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"
#include "core/sessions/AgentSessionStreamEnvelope.h"
#include "transport/realtime/AgentRealtimeMessages.h"
#include "transport/realtime/AgentSSEConnection.h"
#include "transport/realtime/AgentSSEFraming.h"
#include "transport/realtime/AgentWebSocketConnection.h"
#include "transport/realtime/AgentWebSocketFraming.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

const QString sessionStream = QStringLiteral("session");
const QString taskStream = QStringLiteral("task");
const QString sessionEventType = QStringLiteral("session.event");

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
    m_subscriptions.insert_or_assign(key, Subscription{stream, ownerID, std::move(connection), deviceID, encryptionKey,
                                                       path, 0});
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
    m_sseSubscriptions.insert_or_assign(key, SSESubscription{deviceID, encryptionKey, path, std::move(connection)});
    m_logger.info("realtime.sse.subscribe");
}

void AgentRealtimeHub::unsubscribe(const AgentWebSocketConnection* connection)
{
    if (m_subscriptions.erase(connection) > 0)
        m_logger.info("realtime.unsubscribe");
}

void AgentRealtimeHub::unsubscribeSSE(const AgentSSEConnection* connection)
{
    m_sseSubscriptions.erase(connection);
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
    // The number is used up even when sealing fails, so the phone sees the gap.
    const quint64 sequence = ++subscription.sequence;
    const EnvelopeMetadata metadata{*subscription.deviceID, QStringLiteral("ws"), sequence, QStringLiteral("WS"),
                                    subscription.path, *payloadType};
    try {
        if (!m_sealer)
            throw AgentError(QStringLiteral("no sealing installed"));
        const EncryptedEnvelopePayload sealed = m_sealer(value.encode(), metadata, *subscription.encryptionKey);
        connection.sendJSON(AgentEncryptedWebSocketMessage::sealed(*payloadType, sequence, sealed));
    } catch (const std::exception&) {
        m_logger.error("realtime.encrypt.failed", {{"stream", subscription.stream}, {"owner", subscription.ownerID}});
    }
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
                               const QString& payloadType)
{
    std::vector<const AgentWebSocketConnection*> keys;
    keys.reserve(m_subscriptions.size());
    for (const auto& [key, subscription] : m_subscriptions)
        keys.push_back(key);
    // Every plain subscriber gets the same frame, built once, shared and handed over to all of
    // them in one go; a value that cannot be written is reported by each connection, as its own
    // send would.
    std::optional<QByteArray> plainFrame;
    bool unencodable = false;
    std::vector<AgentWebSocketConnection*> plain;
    for (const AgentWebSocketConnection* key : keys) {
        const auto found = m_subscriptions.find(key);
        if (found == m_subscriptions.end())
            continue;
        Subscription& subscription = found->second;
        if (subscription.stream != stream || subscription.ownerID != ownerID)
            continue;
        if (subscription.deviceID && subscription.encryptionKey) {
            sendRealtimePayload(value, subscription, payloadType);
            continue;
        }
        if (!plainFrame && !unencodable) {
            try {
                plainFrame = AgentWebSocketFraming::makeFrame(AgentWebSocketFraming::binary, value.encode());
            } catch (const JSONWriteError&) {
                unencodable = true;
            }
        }
        if (plainFrame)
            plain.push_back(subscription.connection.get());
        else
            subscription.connection->sendJSON(value); // logs the failure and sends nothing
    }
    if (plainFrame)
        AgentWebSocketConnection::sendFramed(*plainFrame, plain);
}

std::optional<QByteArray> AgentRealtimeHub::sealForSSE(const QByteArray& json, const SSESubscription& subscription,
                                                       const QString& eventType, quint64 sequence) const
{
    if (!m_sealer)
        return std::nullopt;
    const EnvelopeMetadata metadata{subscription.deviceID, QStringLiteral("sse"), sequence, QStringLiteral("SSE"),
                                    subscription.path, eventType};
    try {
        const EncryptedEnvelopePayload sealed = m_sealer(json, metadata, *subscription.encryptionKey);
        return AgentEncryptedWebSocketMessage::sealed(eventType, sequence, sealed).toJSON().toJSON();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AgentRealtimeHub::sendSSE(AgentSSEConnection& connection, const QString& type, const AgentRealtimePayload& payload,
                               const AgentEventMetadata& metadata)
{
    const auto found = m_sseSubscriptions.find(&connection);
    if (found == m_sseSubscriptions.end())
        return;
    QByteArray json;
    try {
        json = payload.encode();
    } catch (const JSONWriteError&) {
        return;
    }
    if (!found->second.encryptionKey) {
        connection.send(type, json, metadata.eventID);
    } else if (const auto sealed = sealForSSE(json, found->second, type, metadata.sequence)) {
        connection.send(type, *sealed, metadata.eventID);
    }
}

void AgentRealtimeHub::broadcastRealtimeEvent(const QString& type, const AgentRealtimePayload& payload,
                                              const std::optional<AgentEventMetadata>& metadata)
{
    const AgentEventMetadata stamp = metadata ? *metadata : makeEventMetadata();
    QByteArray json;
    try {
        json = payload.encode();
    } catch (const JSONWriteError&) {
        m_logger.error("realtime.global-encode.failed", {{"event", type}});
        return;
    }
    persistEvent(type, json, stamp);
    sendToSSESubscribers(type, json, stamp);
}

void AgentRealtimeHub::broadcastRealtimeEvent(const QString& type, const QByteArray& json,
                                              const AgentEventMetadata& metadata,
                                              const AgentRealtimeEventLog::GrowingText& text)
{
    m_log.persistEvent(type, json, metadata, text);
    sendToSSESubscribers(type, json, metadata);
}

void AgentRealtimeHub::sendToSSESubscribers(const QString& type, const QByteArray& json,
                                            const AgentEventMetadata& stamp)
{
    // Every plain subscriber gets the same bytes, built once, shared and handed over to all of
    // them in one go.
    std::vector<AgentSSEConnection*> plain;
    plain.reserve(m_sseSubscriptions.size());
    for (const auto& [key, subscription] : m_sseSubscriptions) {
        if (!subscription.encryptionKey)
            plain.push_back(subscription.connection.get());
        else if (const auto sealed = sealForSSE(json, subscription, type, stamp.sequence))
            subscription.connection->send(type, *sealed, stamp.eventID);
    }
    if (!plain.empty()) {
        const QByteArray chunk = AgentSSEFraming::chunk(AgentSSEFraming::eventBlock(type, json, stamp.eventID));
        AgentSSEConnection::sendFramed(chunk, plain);
    }
}

void AgentRealtimeHub::replaySessionEvents(const QString& sessionID, quint64 after, AgentWebSocketConnection& connection,
                                           qint64 limit)
{
    if (!m_log.hasStore() || !m_subscriptions.contains(&connection))
        return;
    // The newest records of all sessions are taken first and only then matched to this one.
    const auto records = m_log.newestAfter(after, std::clamp<qint64>(limit, 1, kSessionReplayLimit), sessionEventType);
    for (const AgentRealtimeEventRecord& record : records) {
        std::optional<AgentSessionRealtimeEvent> event;
        try {
            event = AgentSessionRealtimeEvent::fromJSON(parseJSON(record.payloadJSON.toUtf8()));
        } catch (const JSONDecodeError&) {
            continue;
        }
        if (event->sessionID != sessionID)
            continue;
        AgentSessionStreamEnvelope envelope;
        envelope.type = QStringLiteral("session.status");
        envelope.eventId = record.eventID;
        envelope.sequence = AgentRealtimeEventLog::sequenceOf(record.eventSequence);
        envelope.protocolVersion = record.protocolVersion;
        envelope.createdAt = record.createdAt;
        envelope.event = std::move(event);
        send(envelope, connection, QStringLiteral("session.status"));
    }
}

quint64 AgentRealtimeHub::decimalPosition(const QString& text)
{
    return parseUnsignedDecimalText(text).value_or(0);
}

void AgentRealtimeHub::replaySSEEvents(AgentSSEConnection& connection, const std::optional<QString>& lastEventID)
{
    if (!m_log.hasStore())
        return;
    const QString id = lastEventID.value_or(QStringLiteral("0"));
    replaySSEEvents(connection, m_log.positionOf(id).value_or(decimalPosition(id)));
}

void AgentRealtimeHub::replaySSEEvents(AgentSSEConnection& connection, quint64 after)
{
    if (!m_log.hasStore())
        return;
    const auto records = m_log.newestAfter(after, kSSEReplayLimit);
    const auto found = m_sseSubscriptions.find(&connection);
    if (found == m_sseSubscriptions.end())
        return;
    const SSESubscription& subscription = found->second;
    for (const AgentRealtimeEventRecord& record : records) {
        const QByteArray data = record.payloadJSON.toUtf8();
        if (!subscription.encryptionKey) {
            connection.send(record.eventType, data, record.eventID);
        } else if (const auto sealed = sealForSSE(data, subscription, record.eventType,
                                                  AgentRealtimeEventLog::sequenceOf(record.eventSequence))) {
            connection.send(record.eventType, *sealed, record.eventID);
        }
    }
}

void AgentRealtimeHub::shutdown()
{
    std::vector<std::shared_ptr<AgentWebSocketConnection>> webSockets;
    std::vector<std::shared_ptr<AgentSSEConnection>> streams;
    for (const auto& [key, subscription] : m_subscriptions)
        webSockets.push_back(subscription.connection);
    for (const auto& [key, subscription] : m_sseSubscriptions)
        streams.push_back(subscription.connection);
    m_subscriptions.clear();
    m_sseSubscriptions.clear();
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
