#pragma once

#include "projectops/tasks/values/AgentArtifact.h"
#include "projectops/tasks/values/AgentTaskLogLine.h"

#include <QList>
#include <QStringList>

// The keys of task-state lists, in order, so a test compares which entries a list holds.

inline QList<qint64> sequences(const QList<AgentTaskLogLine>& lines)
{
    QList<qint64> result;
    for (const AgentTaskLogLine& entry : lines)
        result.append(entry.sequence);
    return result;
}

inline QStringList artifactIDs(const QList<AgentArtifact>& artifacts)
{
    QStringList result;
    for (const AgentArtifact& entry : artifacts)
        result.append(entry.artifactId);
    return result;
}
