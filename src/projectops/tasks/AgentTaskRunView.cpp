/*
 * Builds the outward form of a task run and converts it to and from JSON. from() copies the run's
 * fields and turns each artifact into its view, so artifact paths do not reach the JSON written
 * here. Dates are ISO 8601 in both directions.
 */
#include "projectops/tasks/AgentTaskRunView.h"

#include "core/JSONObjectReader.h"
#include "core/JSONWriter.h"

#include <QJsonArray>

AgentTaskRunView AgentTaskRunView::from(const AgentTaskRun& run)
{
    // Filled by position, so the order must follow the view's declaration. The artifact list
    // starts empty because its elements are of another type and are converted one by one below, in
    // the run's order.
    AgentTaskRunView view{run.taskRunId, run.taskId,    run.projectId,  run.sessionId, run.status,
                          run.exitCode,  run.startedAt, run.finishedAt, {}};
    view.artifacts.reserve(run.artifacts.size());
    for (const AgentArtifact& artifact : run.artifacts)
        view.artifacts.append(AgentArtifactView::from(artifact));
    return view;
}

QJsonObject AgentTaskRunView::toJSON() const
{
    QJsonArray artifactList;
    for (const AgentArtifactView& artifact : artifacts)
        artifactList.append(artifact.toJSON());
    QJsonObject object{
        {QStringLiteral("taskRunId"), taskRunId},
        {QStringLiteral("taskId"), taskId},
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("status"), status},
        {QStringLiteral("startedAt"), iso8601(startedAt)},
        {QStringLiteral("artifacts"), artifactList},
    };
    // Unset values leave their keys out instead of writing null or 0.
    if (sessionId)
        object.insert(QStringLiteral("sessionId"), *sessionId);
    if (exitCode)
        object.insert(QStringLiteral("exitCode"), *exitCode);
    if (finishedAt)
        object.insert(QStringLiteral("finishedAt"), iso8601(*finishedAt));
    return object;
}

AgentTaskRunView AgentTaskRunView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    const QJsonObject object = value.toObject();
    using TaskJSONFields::DateForm;
    AgentTaskRunView view;
    view.taskRunId = reader.requiredString(QStringLiteral("taskRunId"));
    view.taskId = reader.requiredString(QStringLiteral("taskId"));
    view.projectId = reader.requiredString(QStringLiteral("projectId"));
    view.sessionId = reader.optionalString(QStringLiteral("sessionId"));
    view.status = reader.requiredString(QStringLiteral("status"));
    view.exitCode = TaskJSONFields::optionalInt32(object, QStringLiteral("exitCode"));
    view.startedAt = TaskJSONFields::requiredDate(object, QStringLiteral("startedAt"), DateForm::iso8601);
    view.finishedAt = TaskJSONFields::optionalDate(object, QStringLiteral("finishedAt"), DateForm::iso8601);
    // Required here, unlike in AgentTaskRun::fromJSON(), which accepts a run without the key.
    // toJSON() above writes the list even when it is empty, so its own output meets this.
    view.artifacts = reader.requiredList<AgentArtifactView>(QStringLiteral("artifacts"));
    return view;
}
