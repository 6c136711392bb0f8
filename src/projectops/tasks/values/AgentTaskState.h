#pragma once

#include "projectops/tasks/values/AgentTaskDefinition.h"
#include "projectops/tasks/values/AgentTaskLogLine.h"
#include "projectops/tasks/values/AgentTaskRun.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

// Everything the task service keeps: every definition of every project (new ones appended),
// every run (newest first) and each run's log lines in sequence order. A run without lines
// may have no entry in `logs`; readers take a missing entry as an empty list.
struct AgentTaskState {
    QList<AgentTaskDefinition> tasks;
    QList<AgentTaskRun> runs;
    QHash<QString, QList<AgentTaskLogLine>> logs;

    // {"logs": {runId: [line...]}, "runs": [...], "tasks": [...]}, dates as ISO 8601.
    QJsonObject toJSON() const;
    // All three keys are required and every element must decode, or nothing is read. Throws
    // JSONDecodeError.
    static AgentTaskState fromJSON(const QJsonValue& value);

    bool operator==(const AgentTaskState&) const = default;
};
