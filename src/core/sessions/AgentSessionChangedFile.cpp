/*
 * Converts one changed file to its JSON object and back; the path is the one required member.
 */
#include "core/sessions/AgentSessionChangedFile.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentSessionChangedFile::toJSON() const
{
    QJsonObject object{{QStringLiteral("path"), path}};
    if (status)
        object.insert(QStringLiteral("status"), *status);
    // The test is on the optional and not on the number, so a count of 0 is written as 0 and stays
    // distinct from a count that is not known.
    if (additions)
        object.insert(QStringLiteral("additions"), *additions);
    if (deletions)
        object.insert(QStringLiteral("deletions"), *deletions);
    if (diff)
        object.insert(QStringLiteral("diff"), *diff);
    return object;
}

AgentSessionChangedFile AgentSessionChangedFile::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionChangedFile file;
    file.path = reader.requiredString(QStringLiteral("path"));
    file.status = reader.optionalString(QStringLiteral("status"));
    file.additions = reader.optionalInteger(QStringLiteral("additions"));
    file.deletions = reader.optionalInteger(QStringLiteral("deletions"));
    file.diff = reader.optionalString(QStringLiteral("diff"));
    return file;
}
