/*
 * Converts an artifact record to JSON and back. The caller picks the date form in both directions,
 * so a record must be read with the form it was written in.
 */
#include "projectops/tasks/AgentArtifact.h"

#include "core/JSONObjectReader.h"

using TaskJSONFields::DateForm;

QJsonObject AgentArtifact::toJSON(DateForm dates) const
{
    QJsonObject object{
        {QStringLiteral("artifactId"), artifactId},
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("taskRunId"), taskRunId},
        {QStringLiteral("type"), type},
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), path},
        {QStringLiteral("size"), size},
        {QStringLiteral("checksum"), checksum},
        {QStringLiteral("createdAt"), TaskJSONFields::dateJSON(createdAt, dates)},
    };
    // An artifact without an expiry has no "expiresAt" key at all, rather than a null one.
    if (expiresAt)
        object.insert(QStringLiteral("expiresAt"), TaskJSONFields::dateJSON(*expiresAt, dates));
    return object;
}

AgentArtifact AgentArtifact::fromJSON(const QJsonValue& value, DateForm dates)
{
    const JSONObjectReader reader(value);
    // The date helpers take the object itself, while the reader serves the other fields.
    // toObject() gives an empty object for a value of another kind instead of failing, so missing
    // fields are left to the required reads.
    const QJsonObject object = value.toObject();
    AgentArtifact artifact;
    artifact.artifactId = reader.requiredString(QStringLiteral("artifactId"));
    artifact.projectId = reader.requiredString(QStringLiteral("projectId"));
    artifact.taskRunId = reader.requiredString(QStringLiteral("taskRunId"));
    artifact.type = reader.requiredString(QStringLiteral("type"));
    artifact.name = reader.requiredString(QStringLiteral("name"));
    artifact.path = reader.requiredString(QStringLiteral("path"));
    artifact.size = reader.requiredInteger(QStringLiteral("size"));
    artifact.checksum = reader.requiredString(QStringLiteral("checksum"));
    artifact.createdAt = TaskJSONFields::requiredDate(object, QStringLiteral("createdAt"), dates);
    artifact.expiresAt = TaskJSONFields::optionalDate(object, QStringLiteral("expiresAt"), dates);
    return artifact;
}
