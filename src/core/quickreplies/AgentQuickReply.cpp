/*
 * Converts a quick reply to JSON and back, with every field but the locale required on reading.
 */
#include "core/quickreplies/AgentQuickReply.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentQuickReply::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("content"), content},
        {QStringLiteral("builtin"), builtin},
        {QStringLiteral("sortOrder"), sortOrder},
    };
    // A missing key stands for every locale, so the absent value is left out rather than written
    // as an empty text, which would count as a locale of its own.
    if (locale)
        object.insert(QStringLiteral("locale"), *locale);
    return object;
}

AgentQuickReply AgentQuickReply::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentQuickReply reply;
    reply.id = reader.requiredString(QStringLiteral("id"));
    reply.title = reader.requiredString(QStringLiteral("title"));
    reply.content = reader.requiredString(QStringLiteral("content"));
    reply.locale = reader.optionalString(QStringLiteral("locale"));
    reply.builtin = reader.requiredBool(QStringLiteral("builtin"));
    reply.sortOrder = reader.requiredInteger(QStringLiteral("sortOrder"));
    return reply;
}
