/*
 * Copies an artifact without its path and leaves the JSON to the shared artifact templates, with
 * dates fixed to ISO 8601.
 */
#include "projectops/tasks/values/AgentArtifactView.h"

#include "projectops/tasks/records/TaskValueFields.h"

AgentArtifactView AgentArtifactView::from(const AgentArtifact& artifact)
{
    // Filled by position: the order must follow the struct's declaration, as two swapped strings
    // would still compile.
    return {artifact.artifactId, artifact.projectId, artifact.taskRunId, artifact.type,     artifact.name,
            artifact.size,       artifact.checksum,  artifact.createdAt, artifact.expiresAt};
}

QJsonObject AgentArtifactView::toJSON() const
{
    QJsonObject object;
    TaskValueFields::writeArtifact(*this, object, TaskJSONFields::DateForm::iso8601);
    return object;
}

AgentArtifactView AgentArtifactView::fromJSON(const QJsonValue& value)
{
    AgentArtifactView view;
    TaskValueFields::readArtifact(value, view, TaskJSONFields::DateForm::iso8601);
    return view;
}
