/*
 * Encodes and decodes one trash entry as JSON, using the same key names in both directions. The
 * entry is only described here: no file is moved and no expiry is evaluated.
 */
#include "projectops/files/AgentTrashItem.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentTrashItem::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("trashId"), trashId},
        {QStringLiteral("projectId"), projectId},
        {QStringLiteral("originalPath"), originalPath},
        {QStringLiteral("trashPath"), trashPath},
        {QStringLiteral("operation"), operation},
        {QStringLiteral("createdAt"), iso8601(createdAt)},
    };
    // Leaving the key out is how "never expires" travels.
    if (expiresAt)
        object.insert(QStringLiteral("expiresAt"), iso8601(*expiresAt));
    return object;
}

AgentTrashItem AgentTrashItem::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentTrashItem item;
    item.trashId = reader.requiredString(QStringLiteral("trashId"));
    item.projectId = reader.requiredString(QStringLiteral("projectId"));
    item.originalPath = reader.requiredString(QStringLiteral("originalPath"));
    item.trashPath = reader.requiredString(QStringLiteral("trashPath"));
    item.operation = reader.requiredString(QStringLiteral("operation"));
    item.createdAt = reader.requiredDate(QStringLiteral("createdAt"));
    // Presence is checked first because requiredDate() throws on a missing key; a entry without
    // "expiresAt" keeps the empty optional it was constructed with.
    if (reader.optionalString(QStringLiteral("expiresAt")))
        item.expiresAt = reader.requiredDate(QStringLiteral("expiresAt"));
    return item;
}
