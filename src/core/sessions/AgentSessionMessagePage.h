#pragma once

#include "core/sessions/AgentSessionMessage.h"

#include <QJsonObject>
#include <QList>

#include <optional>

// One page of a session's messages; the cursors are the session store's.
struct AgentSessionMessagePage {
    QList<AgentSessionMessage> messages;
    std::optional<qint64> nextCursor;
    std::optional<qint64> previousCursor;

    QJsonObject toJSON() const;
    // Throws JSONDecodeError.
    static AgentSessionMessagePage fromJSON(const QJsonValue& value);
};
