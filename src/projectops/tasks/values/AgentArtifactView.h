#pragma once

#include "projectops/tasks/values/AgentArtifact.h"

// The reply form of an artifact: every field but the local path.
struct AgentArtifactView {
    QString artifactId;
    QString projectId;
    QString taskRunId;
    QString type;
    QString name;
    qint64 size = 0;
    QString checksum;
    QDateTime createdAt;
    std::optional<QDateTime> expiresAt;

    static AgentArtifactView from(const AgentArtifact& artifact);

    QJsonObject toJSON() const;
    // Every key but "expiresAt" is required. Throws JSONDecodeError.
    static AgentArtifactView fromJSON(const QJsonValue& value);
};
