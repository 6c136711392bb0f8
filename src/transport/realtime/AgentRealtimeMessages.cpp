/*
 * Builds the hub's messages to a stream and writes them as JSON. The ready and sealed messages are
 * filled from a stamp or an envelope, then toJSON() inserts the members one by one, and that
 * insertion order is the order the client receives. Sealed messages have a second route,
 * sealedJSON(), which skips the struct and appends text to one buffer. The two routes must keep
 * the same members in the same order.
 */
#include "transport/realtime/AgentRealtimeMessages.h"

AgentWebSocketReadyMessage AgentWebSocketReadyMessage::stamped(QString stream, QString ownerID, bool encrypted,
                                                               const AgentEventMetadata& stamp)
{
    AgentWebSocketReadyMessage message;
    message.stream = std::move(stream);
    message.ownerID = std::move(ownerID);
    message.encrypted = encrypted;
    // The id, sequence and time come from the stamp; a message made without stamped() leaves these
    // three unset, and toJSON() then omits them.
    message.eventId = stamp.eventID;
    message.sequence = stamp.sequence;
    message.createdAt = stamp.createdAt;
    return message;
}

OrderedJSONObject AgentWebSocketReadyMessage::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("stream"), stream);
    object.insert(QStringLiteral("ownerId"), ownerID);
    object.insert(QStringLiteral("protocolVersion"), protocolVersion);
    object.insert(QStringLiteral("encrypted"), encrypted);
    if (eventId)
        object.insert(QStringLiteral("eventId"), *eventId);
    if (sequence)
        object.insertUnsigned(QStringLiteral("sequence"), *sequence);
    if (createdAt)
        object.insert(QStringLiteral("createdAt"), iso8601(*createdAt));
    return object;
}

OrderedJSONObject AgentWebSocketErrorMessage::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("code"), code);
    object.insert(QStringLiteral("message"), message);
    return object;
}

AgentEncryptedWebSocketMessage AgentEncryptedWebSocketMessage::sealed(QString payloadType, quint64 sequence,
                                                                      const EncryptedEnvelopePayload& envelope)
{
    AgentEncryptedWebSocketMessage message;
    message.payloadType = std::move(payloadType);
    message.sequence = sequence;
    message.algorithm = envelope.algorithm;
    message.nonce = envelope.nonce;
    message.ciphertext = envelope.ciphertext;
    message.tag = envelope.tag;
    return message;
}

OrderedJSONObject AgentEncryptedWebSocketMessage::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("payloadType"), payloadType);
    // The sequence is a quint64, so it goes in through the unsigned insert, as in the ready
    // message.
    object.insertUnsigned(QStringLiteral("sequence"), sequence);
    object.insert(QStringLiteral("algorithm"), algorithm);
    object.insert(QStringLiteral("nonce"), nonce);
    object.insert(QStringLiteral("ciphertext"), ciphertext);
    object.insert(QStringLiteral("tag"), tag);
    return object;
}

QByteArray AgentEncryptedWebSocketMessage::sealedJSON(const QString& payloadType, quint64 sequence,
                                                      const EncryptedEnvelopeBytes& envelope)
{
    QByteArray out;
    // One allocation is meant to hold the whole message: the fixed text, quotes and type come to
    // 100 bytes and the sequence to at most 20 digits, so 128 covers them. Escapes or non-ASCII
    // text can need more, and append() then grows the buffer.
    out.reserve(128 + payloadType.size() + envelope.algorithm.size() + envelope.nonce.size()
                + envelope.ciphertext.size() + envelope.tag.size());
    out.append("{\"type\":");
    // A default message lends its type, so the literal stays in one place for both routes.
    appendJSONString(AgentEncryptedWebSocketMessage().type, out);
    out.append(",\"payloadType\":");
    appendJSONString(payloadType, out);
    out.append(",\"sequence\":").append(QByteArray::number(sequence));
    out.append(",\"algorithm\":");
    appendJSONUTF8String(envelope.algorithm, out);
    out.append(",\"nonce\":");
    appendJSONUTF8String(envelope.nonce, out);
    out.append(",\"ciphertext\":");
    appendJSONUTF8String(envelope.ciphertext, out);
    out.append(",\"tag\":");
    appendJSONUTF8String(envelope.tag, out);
    out.append('}');
    return out;
}
