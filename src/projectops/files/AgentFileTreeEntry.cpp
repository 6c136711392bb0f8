/*
 * Converts one folder-listing row to and from JSON. There are two encoders that must agree:
 * toJSON() builds an object, while appendJSON() writes the same members as text into the caller's
 * buffer. A key added to one belongs in the other, and in fromJSON(), which reads the same names
 * back.
 */
#include "projectops/files/AgentFileTreeEntry.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentFileTreeEntry::toJSON() const
{
    QJsonObject object{
        {QStringLiteral("name"), name},
        {QStringLiteral("path"), path},
        {QStringLiteral("type"), type},
        {QStringLiteral("modifiedAt"), iso8601(modifiedAt)},
    };
    // Tests presence, not value, so an empty file still gets "size":0.
    if (size)
        object.insert(QStringLiteral("size"), *size);
    return object;
}

void AgentFileTreeEntry::appendJSON(QByteArray& out) const
{
    // The members in the writer's sorted order.
    out.append(R"({"modifiedAt":)");
    appendJSONString(iso8601(modifiedAt), out);
    out.append(R"(,"name":)");
    appendJSONString(name, out);
    out.append(R"(,"path":)");
    appendJSONString(path, out);
    // "size" sorts between "path" and "type", and brings its own leading comma, so skipping it
    // leaves valid JSON.
    if (size)
        out.append(R"(,"size":)").append(QByteArray::number(*size));
    out.append(R"(,"type":)");
    appendJSONString(type, out);
    out.append('}');
}

AgentFileTreeEntry AgentFileTreeEntry::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentFileTreeEntry entry;
    entry.name = reader.requiredString(QStringLiteral("name"));
    entry.path = reader.requiredString(QStringLiteral("path"));
    entry.type = reader.requiredString(QStringLiteral("type"));
    entry.size = reader.optionalInteger(QStringLiteral("size"));
    entry.modifiedAt = reader.requiredDate(QStringLiteral("modifiedAt"));
    return entry;
}
