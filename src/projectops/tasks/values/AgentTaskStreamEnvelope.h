#pragma once

#include "core/json/JSONWriter.h"
#include "projectops/tasks/values/AgentTaskLogLine.h"
#include "projectops/tasks/values/AgentTaskRunView.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What a run's WebSocket stream carries: "task.run.updated" with the run, or "task.log" with
// one line, stamped like every realtime event. Written with its members in declaration order;
// absent members (an unstamped envelope has none of the four stamp members) are left out.
struct AgentTaskStreamEnvelope {
    QString type;
    std::optional<QString> eventId;
    std::optional<quint64> sequence;
    std::optional<QString> protocolVersion;
    std::optional<QDateTime> createdAt;
    std::optional<AgentTaskRunView> run;
    std::optional<AgentTaskLogLine> line;

    // Throws JSONWriteError.
    OrderedJSONObject toJSON() const;
};
