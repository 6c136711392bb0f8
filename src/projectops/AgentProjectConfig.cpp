/*
 * Maps the optional settings to a JSON object and back; both directions must use the same key
 * spellings.
 */
#include "projectops/AgentProjectConfig.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentProjectConfig::toJSON() const
{
    QJsonObject object;
    // Presence is tested, not content: a field set to empty text is still written.
    if (defaultSessionId)
        object.insert(QStringLiteral("defaultSessionId"), *defaultSessionId);
    if (preferredTaskId)
        object.insert(QStringLiteral("preferredTaskId"), *preferredTaskId);
    if (notes)
        object.insert(QStringLiteral("notes"), *notes);
    return object;
}

AgentProjectConfig AgentProjectConfig::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.optionalString(QStringLiteral("defaultSessionId")),
            reader.optionalString(QStringLiteral("preferredTaskId")), reader.optionalString(QStringLiteral("notes"))};
}
