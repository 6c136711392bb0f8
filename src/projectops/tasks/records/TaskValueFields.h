/*
 * Maps the shared members of artifacts and runs to JSON keys through templates, which accept any
 * type that has fields of these names. The writers add to an object the caller owns, and the
 * caller then inserts what only its own type has. The readers fill a value the caller passes in
 * and throw at the first bad member, so after an error that value is partly filled and has to be
 * dropped. A key changed in a writer must change in its reader as well.
 */
#pragma once

#include "core/json/JSONObjectReader.h"
#include "projectops/tasks/records/TaskJSONFields.h"

#include <QJsonObject>

// The members a value and its reply form share, written and read once for both: an artifact
// and its view (all but "path"), a run and its view (all but "artifacts").
namespace TaskValueFields {

using TaskJSONFields::DateForm;

template <class Artifact>
void writeArtifact(const Artifact& artifact, QJsonObject& object, DateForm dates)
{
    object.insert(QStringLiteral("artifactId"), artifact.artifactId);
    object.insert(QStringLiteral("projectId"), artifact.projectId);
    object.insert(QStringLiteral("taskRunId"), artifact.taskRunId);
    object.insert(QStringLiteral("type"), artifact.type);
    object.insert(QStringLiteral("name"), artifact.name);
    object.insert(QStringLiteral("size"), artifact.size);
    object.insert(QStringLiteral("checksum"), artifact.checksum);
    object.insert(QStringLiteral("createdAt"), TaskJSONFields::dateJSON(artifact.createdAt, dates));
    // Left out rather than written as null when there is no expiry; optionalDate() reads both as
    // absent.
    if (artifact.expiresAt)
        object.insert(QStringLiteral("expiresAt"), TaskJSONFields::dateJSON(*artifact.expiresAt, dates));
}

template <class Artifact>
void readArtifact(const QJsonValue& value, Artifact& artifact, DateForm dates)
{
    // The reader covers the plain members; the helpers in TaskJSONFields take the object itself.
    const JSONObjectReader reader(value);
    const QJsonObject object = value.toObject();
    artifact.artifactId = reader.requiredString(QStringLiteral("artifactId"));
    artifact.projectId = reader.requiredString(QStringLiteral("projectId"));
    artifact.taskRunId = reader.requiredString(QStringLiteral("taskRunId"));
    artifact.type = reader.requiredString(QStringLiteral("type"));
    artifact.name = reader.requiredString(QStringLiteral("name"));
    artifact.size = reader.requiredInteger(QStringLiteral("size"));
    artifact.checksum = reader.requiredString(QStringLiteral("checksum"));
    artifact.createdAt = TaskJSONFields::requiredDate(object, QStringLiteral("createdAt"), dates);
    artifact.expiresAt = TaskJSONFields::optionalDate(object, QStringLiteral("expiresAt"), dates);
}

// Takes no DateForm, unlike writeArtifact(): a run's dates are ISO 8601 text in both the value and
// its view.
template <class Run>
void writeRun(const Run& run, QJsonObject& object)
{
    object.insert(QStringLiteral("taskRunId"), run.taskRunId);
    object.insert(QStringLiteral("taskId"), run.taskId);
    object.insert(QStringLiteral("projectId"), run.projectId);
    if (run.sessionId)
        object.insert(QStringLiteral("sessionId"), *run.sessionId);
    object.insert(QStringLiteral("status"), run.status);
    // Tests whether there is a code, not its value, so an exit code of 0 is written.
    if (run.exitCode)
        object.insert(QStringLiteral("exitCode"), *run.exitCode);
    object.insert(QStringLiteral("startedAt"), TaskJSONFields::dateJSON(run.startedAt, DateForm::iso8601));
    if (run.finishedAt)
        object.insert(QStringLiteral("finishedAt"), TaskJSONFields::dateJSON(*run.finishedAt, DateForm::iso8601));
}

// Leaves fields outside the shared set, such as artifacts and the process group, as the caller had
// them. The status is taken as any string, without a check against the known ones.
template <class Run>
void readRun(const QJsonValue& value, Run& run)
{
    const JSONObjectReader reader(value);
    const QJsonObject object = value.toObject();
    run.taskRunId = reader.requiredString(QStringLiteral("taskRunId"));
    run.taskId = reader.requiredString(QStringLiteral("taskId"));
    run.projectId = reader.requiredString(QStringLiteral("projectId"));
    run.sessionId = reader.optionalString(QStringLiteral("sessionId"));
    run.status = reader.requiredString(QStringLiteral("status"));
    run.exitCode = TaskJSONFields::optionalInt32(object, QStringLiteral("exitCode"));
    run.startedAt = TaskJSONFields::requiredDate(object, QStringLiteral("startedAt"), DateForm::iso8601);
    run.finishedAt = TaskJSONFields::optionalDate(object, QStringLiteral("finishedAt"), DateForm::iso8601);
}

} // namespace TaskValueFields
