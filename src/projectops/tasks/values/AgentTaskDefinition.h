#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

// One task of one project: a command run in a folder of the project. `taskId` (always
// "task_...") and `projectId` (the project's lower-case UUID) never change; the rest changes
// only when the definition is replaced as a whole.
struct AgentTaskDefinition {
    QString taskId;
    QString projectId;
    QString name;
    // "android", "npm", "wechat" or "custom" as the Agent assigns them; not restricted.
    QString type;
    QString command;
    QStringList args;
    // Relative to the project folder; "." is the folder itself.
    QString cwd;
    // Added to, and overriding, the Agent's own environment for a run.
    QMap<QString, QString> env;
    QStringList artifactGlobs;
    qint64 timeoutSeconds = 0;
    bool allowMobileRun = false;
    bool requiresConfirmation = false;
    QString riskLevel;
    bool enabled = false;

    QJsonObject toJSON() const;
    // All fourteen keys are required. Throws JSONDecodeError.
    static AgentTaskDefinition fromJSON(const QJsonValue& value);

    bool operator==(const AgentTaskDefinition&) const = default;
};
