#pragma once

#include "core/json/JSONWriter.h"
#include "security/envelope/EncryptedEnvelopeBytes.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "transport/realtime/AgentEventMetadata.h"

#include <QString>

#include <optional>

// The hub's own messages on the live streams. Each is written with its members in the order
// below (realtime JSON is not sorted); absent optional members are left out.

// The first message of an accepted WebSocket stream.
struct AgentWebSocketReadyMessage {
    QString type = QStringLiteral("ready");
    QString stream;  // "session" or "task"
    QString ownerID; // "ownerId"
    QString protocolVersion = AgentEventMetadata::currentProtocolVersion;
    bool encrypted = false;
    std::optional<QString> eventId;
    std::optional<quint64> sequence;
    std::optional<QDateTime> createdAt;

    // The ready message carrying a stamp of its own.
    static AgentWebSocketReadyMessage stamped(QString stream, QString ownerID, bool encrypted,
                                              const AgentEventMetadata& stamp);
    OrderedJSONObject toJSON() const;
};

// Sent in place of the ready message when a WebSocket stream is refused, before its close.
struct AgentWebSocketErrorMessage {
    QString type = QStringLiteral("error");
    QString code;
    QString message;

    OrderedJSONObject toJSON() const;
};

// The sealed form of one realtime payload, on both kinds of stream. `sequence` is the
// subscription's own counter on a WebSocket and the event's global number on the SSE stream.
struct AgentEncryptedWebSocketMessage {
    QString type = QStringLiteral("encrypted");
    QString payloadType;
    quint64 sequence = 0;
    QString algorithm;
    QString nonce;
    QString ciphertext;
    QString tag;

    static AgentEncryptedWebSocketMessage sealed(QString payloadType, quint64 sequence,
                                                 const EncryptedEnvelopePayload& envelope);
    OrderedJSONObject toJSON() const;
    // The bytes toJSON() writes for that message, written straight from the envelope's fields:
    // every sealed stream message is one of these, and its ciphertext is as long as the event.
    static QByteArray sealedJSON(const QString& payloadType, quint64 sequence, const EncryptedEnvelopeBytes& envelope);
};
