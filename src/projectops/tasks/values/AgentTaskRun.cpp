#include "projectops/tasks/values/AgentTaskRun.h"

#include "projectops/tasks/records/TaskValueFields.h"

#include <QJsonArray>

QJsonObject AgentTaskRun::toJSON() const
{
    QJsonObject object;
    TaskValueFields::writeRun(*this, object);
    QJsonArray artifactList;
    for (const AgentArtifact& artifact : artifacts)
        artifactList.append(artifact.toJSON());
    object.insert(QStringLiteral("artifacts"), artifactList);
    return object;
}

AgentTaskRun AgentTaskRun::fromJSON(const QJsonValue& value)
{
    AgentTaskRun run;
    TaskValueFields::readRun(value, run);
    // Runs written before artifacts existed carry none; this is the model's only default.
    if (!TaskJSONFields::isAbsent(value.toObject(), QStringLiteral("artifacts")))
        run.artifacts = JSONObjectReader(value).requiredList<AgentArtifact>(QStringLiteral("artifacts"));
    return run;
}
