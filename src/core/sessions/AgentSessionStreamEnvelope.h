#pragma once

#include "core/json/JSONWriter.h"
#include "core/sessions/AgentSessionMessage.h"
#include "core/sessions/AgentSessionRealtimeEvent.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a session's WebSocket stream carries: "session.message" with a message, or
// "session.status" with a live event, stamped like every realtime event. Written with its
// members in declaration order; absent members are left out.
struct AgentSessionStreamEnvelope {
    QString type;
    std::optional<QString> eventId;
    std::optional<quint64> sequence;
    std::optional<QString> protocolVersion;
    std::optional<QDateTime> createdAt;
    std::optional<AgentSessionMessage> message;
    std::optional<AgentSessionRealtimeEvent> event;

    // Throws JSONWriteError.
    OrderedJSONObject toJSON() const;
};
