/*
 * Adds the local path to the artifact members that TaskValueFields handles for both this type and
 * its view. The path is required on reading, so JSON made from a view doesn't load as an
 * AgentArtifact.
 */
#include "projectops/tasks/values/AgentArtifact.h"

#include "projectops/tasks/records/TaskValueFields.h"

using TaskJSONFields::DateForm;

QJsonObject AgentArtifact::toJSON(DateForm dates) const
{
    QJsonObject object;
    TaskValueFields::writeArtifact(*this, object, dates);
    object.insert(QStringLiteral("path"), path);
    return object;
}

AgentArtifact AgentArtifact::fromJSON(const QJsonValue& value, DateForm dates)
{
    AgentArtifact artifact;
    TaskValueFields::readArtifact(value, artifact, dates);
    artifact.path = JSONObjectReader(value).requiredString(QStringLiteral("path"));
    return artifact;
}
