/*
 * Converts a task run, with its nested artifacts, to JSON and back. Each artifact converts itself,
 * and the run's own dates are ISO 8601 both ways. Reading is more lenient than writing in one
 * place: the artifact list is always written but may be absent when read.
 */
#include "projectops/tasks/AgentTaskRun.h"

#include "core/JSONObjectReader.h"
#include "core/JSONWriter.h"

#include <QJsonArray>

QJsonObject AgentTaskRun::toJSON() const
{
    QJsonArray artifactList;
    for (const AgentArtifact& artifact : artifacts)
        artifactList.append(artifact.toJSON());
    QJsonObject object{
        {QStringLiteral("taskRunId"), taskRunId},
        {QStringLiteral("taskId"), taskId},
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("status"), status},
        {QStringLiteral("startedAt"), iso8601(startedAt)},
        {QStringLiteral("artifacts"), artifactList},
    };
    // A value that is not set leaves its key out, so a reader can tell "no exit code" from an exit
    // code of 0.
    if (sessionId)
        object.insert(QStringLiteral("sessionId"), *sessionId);
    if (exitCode)
        object.insert(QStringLiteral("exitCode"), *exitCode);
    if (finishedAt)
        object.insert(QStringLiteral("finishedAt"), iso8601(*finishedAt));
    return object;
}

// Only an absent "artifacts" leaves the list empty. Once the key counts as present, its value must
// pass requiredList().
AgentTaskRun AgentTaskRun::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    const QJsonObject object = value.toObject();
    using TaskJSONFields::DateForm;
    AgentTaskRun run;
    run.taskRunId = reader.requiredString(QStringLiteral("taskRunId"));
    run.taskId = reader.requiredString(QStringLiteral("taskId"));
    run.projectId = reader.requiredString(QStringLiteral("projectId"));
    run.sessionId = reader.optionalString(QStringLiteral("sessionId"));
    run.status = reader.requiredString(QStringLiteral("status"));
    run.exitCode = TaskJSONFields::optionalInt32(object, QStringLiteral("exitCode"));
    run.startedAt = TaskJSONFields::requiredDate(object, QStringLiteral("startedAt"), DateForm::iso8601);
    run.finishedAt = TaskJSONFields::optionalDate(object, QStringLiteral("finishedAt"), DateForm::iso8601);
    // Runs written before artifacts existed carry none; this is the model's only default.
    if (!TaskJSONFields::isAbsent(object, QStringLiteral("artifacts")))
        run.artifacts = reader.requiredList<AgentArtifact>(QStringLiteral("artifacts"));
    return run;
}
