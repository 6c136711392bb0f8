/*
 * Makes a copy of an artifact for output that leaves out its path, and converts that copy to and
 * from JSON. from() is the step that drops the path; toJSON() and fromJSON() then deal only with
 * the view's own fields.
 */
#include "projectops/tasks/AgentArtifactView.h"

#include "core/JSONObjectReader.h"
#include "core/JSONWriter.h"

AgentArtifactView AgentArtifactView::from(const AgentArtifact& artifact)
{
    // The values are matched to the view's fields by position. Reordering fields of the same type
    // in the view would swap them here without a compile error.
    return {artifact.artifactId, artifact.projectId, artifact.taskRunId, artifact.type,     artifact.name,
            artifact.size,       artifact.checksum,  artifact.createdAt, artifact.expiresAt};
}

QJsonObject AgentArtifactView::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("artifactId"), artifactId},
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("taskRunId"), taskRunId},
        {QStringLiteral("type"), type},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), size},
        {QStringLiteral("checksum"), checksum},
        {QStringLiteral("createdAt"), iso8601(createdAt)},
    };
    // The key is left out when there is no expiry.
    if (expiresAt)
        object.insert(QStringLiteral("expiresAt"), iso8601(*expiresAt));
    return object;
}

AgentArtifactView AgentArtifactView::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    const QJsonObject object = value.toObject();
    using TaskJSONFields::DateForm;
    AgentArtifactView view;
    view.artifactId = reader.requiredString(QStringLiteral("artifactId"));
    view.projectId = reader.requiredString(QStringLiteral("projectId"));
    view.taskRunId = reader.requiredString(QStringLiteral("taskRunId"));
    view.type = reader.requiredString(QStringLiteral("type"));
    view.name = reader.requiredString(QStringLiteral("name"));
    view.size = reader.requiredInteger(QStringLiteral("size"));
    view.checksum = reader.requiredString(QStringLiteral("checksum"));
    // Fixed to ISO 8601, the one form toJSON() above writes, so no date form is passed in.
    view.createdAt = TaskJSONFields::requiredDate(object, QStringLiteral("createdAt"), DateForm::iso8601);
    view.expiresAt = TaskJSONFields::optionalDate(object, QStringLiteral("expiresAt"), DateForm::iso8601);
    return view;
}
