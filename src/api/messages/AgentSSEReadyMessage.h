#pragma once

#include "core/json/JSONWriter.h"

#include <QString>

// The first message of every event stream: {"type":"ready","protocolVersion":…,"encrypted":…},
// in that order.
struct AgentSSEReadyMessage {
    QString type = QStringLiteral("ready");
    QString protocolVersion;
    bool encrypted = false;

    OrderedJSONObject toJSON() const
    {
        return OrderedJSONObject()
            .insert(QStringLiteral("type"), type)
            .insert(QStringLiteral("protocolVersion"), protocolVersion)
            .insert(QStringLiteral("encrypted"), encrypted);
    }
};
