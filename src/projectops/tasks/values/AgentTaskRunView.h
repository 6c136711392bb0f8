#pragma once

#include "projectops/tasks/values/AgentArtifactView.h"
#include "projectops/tasks/values/AgentTaskRun.h"

#include <QList>

// The reply form of a run: the run with each artifact's local path dropped. Unlike a run, a
// view always carries "artifacts".
struct AgentTaskRunView {
    QString taskRunId;
    QString taskId;
    QString projectId;
    std::optional<QString> sessionId;
    QString status;
    std::optional<qint32> exitCode;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    QList<AgentArtifactView> artifacts;

    static AgentTaskRunView from(const AgentTaskRun& run);

    QJsonObject toJSON() const;
    // "artifacts" is required here; the three optional keys may be missing or null. Throws
    // JSONDecodeError.
    static AgentTaskRunView fromJSON(const QJsonValue& value);
};
