/*
 * Converts a web backend to the JSON object the phone receives and back again, with the same keys
 * in both directions.
 */
#include "projectops/AgentWebBackend.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentWebBackend::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("backendId"), backendId}, {QStringLiteral("projectId"), projectId},
        {QStringLiteral("name"), name},           {QStringLiteral("url"), url},
        {QStringLiteral("source"), source},
    };
    if (cwd)
        object.insert(QStringLiteral("cwd"), *cwd);
    return object;
}

AgentWebBackend AgentWebBackend::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // The braces fill the fields by position, so this order must follow the struct's declaration;
    // two swapped texts would still compile.
    return {reader.requiredString(QStringLiteral("backendId")), reader.requiredString(QStringLiteral("projectId")),
            reader.requiredString(QStringLiteral("name")),      reader.requiredString(QStringLiteral("url")),
            reader.optionalString(QStringLiteral("cwd")),       reader.requiredString(QStringLiteral("source"))};
}
