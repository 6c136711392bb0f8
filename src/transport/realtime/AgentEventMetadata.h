#pragma once

#include "core/json/JSONWriter.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The stamp every realtime event carries: an id ("evt_" and a lower-case UUID), its number in
// the one global sequence, the protocol version ("2.0") and the moment it was made. Only the
// realtime hub makes them (AgentRealtimeHub::makeEventMetadata()). Stream envelopes copy the
// four values into their own "eventId", "sequence", "protocolVersion" and "createdAt".
struct AgentEventMetadata {
    static inline const QString currentProtocolVersion = QStringLiteral("2.0");

    QString eventID;
    quint64 sequence = 0;
    QString protocolVersion;
    QDateTime createdAt;

    bool operator==(const AgentEventMetadata&) const = default;

    // A fresh stamp with the given number, a new id and the current time.
    static AgentEventMetadata make(quint64 sequence);

    // {"eventId", "sequence", "protocolVersion", "createdAt"} in that order.
    OrderedJSONObject toJSON() const;
    // All four keys are required; other keys are ignored. Sequences above 2^63 - 1 are refused,
    // as the JSON parser holds them only approximately. Throws JSONDecodeError.
    static AgentEventMetadata fromJSON(const QJsonValue& value);
};
