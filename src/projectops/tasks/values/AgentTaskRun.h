#pragma once

#include "projectops/tasks/values/AgentArtifact.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One execution of a task. It starts "running" and moves once to "succeeded", "failed" or
// "cancelled"; only `status`, `exitCode`, `finishedAt` and `artifacts` ever change.
struct AgentTaskRun {
    QString taskRunId;
    QString taskId;
    QString projectId;
    std::optional<QString> sessionId;
    QString status;
    // The process's termination status; absent when a time-out, a cancellation or a failed
    // start ended the run.
    std::optional<qint32> exitCode;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    QList<AgentArtifact> artifacts;

    QJsonObject toJSON() const;
    // "artifacts" missing or null reads as an empty list; "sessionId", "exitCode" and
    // "finishedAt" may be missing or null; the rest is required. Throws JSONDecodeError.
    static AgentTaskRun fromJSON(const QJsonValue& value);

    bool operator==(const AgentTaskRun&) const = default;
};
