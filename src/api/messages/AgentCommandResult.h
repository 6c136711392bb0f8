#pragma once

#include "projectops/tasks/values/AgentTaskDefinition.h"
#include "projectops/tasks/values/AgentTaskRunView.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The reply to a phone's command: which task it became and the run that started.
struct AgentCommandResult {
    // "cmd_" and a new lower-case UUID; kept nowhere.
    QString commandId;
    // As sent, trimmed.
    QString command;
    // Lower-case UUIDs.
    QString projectId;
    std::optional<QString> sessionId;
    AgentTaskDefinition task;
    AgentTaskRunView run;

    QJsonObject toJSON() const
    {
        QJsonObject object{{QStringLiteral("commandId"), commandId},
                           {QStringLiteral("command"), command},
                           {QStringLiteral("projectId"), projectId},
                           {QStringLiteral("task"), task.toJSON()},
                           {QStringLiteral("run"), run.toJSON()}};
        if (sessionId)
            object.insert(QStringLiteral("sessionId"), *sessionId);
        return object;
    }
};
