/*
 * Builds the reply form of a run and carries it to and from JSON. The plain members go through the
 * shared helpers in TaskValueFields, while the artifact list is handled here, because
 * AgentArtifactView converts each element.
 */
#include "projectops/tasks/values/AgentTaskRunView.h"

#include "projectops/tasks/records/TaskValueFields.h"

#include <QJsonArray>

AgentTaskRunView AgentTaskRunView::from(const AgentTaskRun& run)
{
    // Members are filled by position, so this list must follow their declaration order; the
    // closing empty braces are the artifacts, appended below.
    AgentTaskRunView view{run.taskRunId, run.taskId,    run.projectId,  run.sessionId, run.status,
                          run.exitCode,  run.startedAt, run.finishedAt, {}};
    view.artifacts.reserve(run.artifacts.size());
    for (const AgentArtifact& artifact : run.artifacts)
        view.artifacts.append(AgentArtifactView::from(artifact));
    return view;
}

QJsonObject AgentTaskRunView::toJSON() const
{
    QJsonObject object;
    TaskValueFields::writeRun(*this, object);
    QJsonArray artifactList;
    for (const AgentArtifactView& artifact : artifacts)
        artifactList.append(artifact.toJSON());
    object.insert(QStringLiteral("artifacts"), artifactList);
    return object;
}

AgentTaskRunView AgentTaskRunView::fromJSON(const QJsonValue& value)
{
    AgentTaskRunView view;
    TaskValueFields::readRun(value, view);
    view.artifacts = JSONObjectReader(value).requiredList<AgentArtifactView>(QStringLiteral("artifacts"));
    return view;
}
