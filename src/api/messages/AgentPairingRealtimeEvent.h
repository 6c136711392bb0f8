#pragma once

#include "core/json/JSONWriter.h"

#include <QDateTime>
#include <QString>

// The payload of "pairing.request.updated", sent when a pairing request is created, cancelled,
// approved or rejected. Its id goes out as "pairingRequestId".
struct AgentPairingRealtimeEvent {
    QString pairingRequestID;
    QString status;
    QString deviceName;
    QDateTime expiresAt;

    OrderedJSONObject toJSON() const
    {
        return OrderedJSONObject()
            .insert(QStringLiteral("pairingRequestId"), pairingRequestID)
            .insert(QStringLiteral("status"), status)
            .insert(QStringLiteral("deviceName"), deviceName)
            .insert(QStringLiteral("expiresAt"), iso8601(expiresAt));
    }
};
