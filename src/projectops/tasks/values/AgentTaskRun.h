#pragma once

#include "platform/process/ProcessGroup.h"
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
    // The process group the run's child leads, kept only in the Agent's own storage (never sent):
    // it lets a later process end a group this one left running, and tell it from a later group
    // with the same number. Absent before the child started and in runs stored before it was kept.
    std::optional<ProcessGroup::Identity> processGroup = std::nullopt;

    QJsonObject toJSON() const;
    // The storage-only fields: written beside toJSON()'s in the task-state file, and read from
    // there, where a missing or malformed pair reads as absent.
    void writeStoredFields(QJsonObject& object) const;
    void readStoredFields(const QJsonObject& object);
    // "artifacts" missing or null reads as an empty list; "sessionId", "exitCode" and
    // "finishedAt" may be missing or null; the rest is required. Throws JSONDecodeError.
    static AgentTaskRun fromJSON(const QJsonValue& value);

    bool operator==(const AgentTaskRun&) const = default;
};
