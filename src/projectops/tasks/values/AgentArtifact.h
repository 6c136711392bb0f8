#pragma once

#include "projectops/tasks/records/TaskJSONFields.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One file a successful run produced, fixed once collected. `path` is the file's absolute path
// on this machine and never leaves the Agent: replies carry AgentArtifactView instead.
struct AgentArtifact {
    QString artifactId;
    QString projectId;
    QString taskRunId;
    // "apk", "log", "qr" or "file".
    QString type;
    QString name;
    QString path;
    qint64 size = 0;
    // SHA-256 of the content, 64 lower-case hexadecimal digits.
    QString checksum;
    QDateTime createdAt;
    std::optional<QDateTime> expiresAt;

    // Dates as ISO 8601 text (the task-state file), or as seconds since 2001 (the run
    // record's artifact column).
    QJsonObject toJSON(TaskJSONFields::DateForm dates = TaskJSONFields::DateForm::iso8601) const;
    // Every key but "expiresAt" is required. Throws JSONDecodeError.
    static AgentArtifact fromJSON(const QJsonValue& value,
                                  TaskJSONFields::DateForm dates = TaskJSONFields::DateForm::iso8601);

    bool operator==(const AgentArtifact&) const = default;
};
