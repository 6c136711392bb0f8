/*
 * Converts the bodies of the create, rename and update requests to JSON objects and back, under
 * the same keys both ways. Values are only carried: whether a path, type or name is acceptable is
 * not decided here.
 */
#include "projectops/files/AgentFileRequestBodies.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentCreateFileBody::toJSON() const
{
    QJsonObject object{{QStringLiteral("path"), path}, {QStringLiteral("type"), type}};
    // Without content the key is left out, so reading the object back gives an absent content
    // again, not an empty text.
    if (content)
        object.insert(QStringLiteral("content"), *content);
    return object;
}

AgentCreateFileBody AgentCreateFileBody::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.requiredString(QStringLiteral("path")), reader.requiredString(QStringLiteral("type")),
            reader.optionalString(QStringLiteral("content"))};
}

QJsonObject AgentRenameFileBody::toJSON() const
{
    return QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("newName"), newName}};
}

AgentRenameFileBody AgentRenameFileBody::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    return {reader.requiredString(QStringLiteral("path")), reader.requiredString(QStringLiteral("newName"))};
}

QJsonObject AgentUpdateFileBody::toJSON() const
{
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("baseHash"), baseHash}};
}

AgentUpdateFileBody AgentUpdateFileBody::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // The values fill the struct by position and all three are strings, so reordering the fields
    // would still compile and swap them silently.
    return {reader.requiredString(QStringLiteral("path")), reader.requiredString(QStringLiteral("content")),
            reader.requiredString(QStringLiteral("baseHash"))};
}
