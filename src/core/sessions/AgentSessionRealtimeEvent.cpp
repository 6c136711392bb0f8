/*
 * Converts a live session event to a JSON object and back under one set of key names. Three keys
 * are written and required in both directions; the rest follow whether their optional field holds
 * a value, so an absent field leaves no key. Neither direction checks that the optional fields
 * suit the event's kind.
 */
#include "core/sessions/AgentSessionRealtimeEvent.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

#include <QJsonArray>

namespace {

// Gives the JSON reader a type to read "item" into; only its members go on into the event.
struct ItemObject {
    QMap<QString, JSONValue> members;

    static ItemObject fromJSON(const QJsonValue& value)
    {
        // An item must be a JSON object: a text or an array is refused here with a type mismatch,
        // before its members are taken.
        if (!value.isObject())
            throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QString());
        return ItemObject{JSONValue::fromJSON(value).toObject()};
    }
};

} // namespace

QJsonObject AgentSessionRealtimeEvent::toJSON() const
{
    QJsonObject object{{QStringLiteral("kind"), kind},
                       {QStringLiteral("sessionId"), sessionID},
                       {QStringLiteral("createdAt"), iso8601(createdAt)}};
    // The test is for presence, not content: a delta that holds an empty text is still written as
    // "", while one that holds nothing leaves no key.
    auto insertText = [&object](const char* key, const std::optional<QString>& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    // Here too `if (value)` asks whether a flag was given, not whether it is true: ok holding
    // false is written as false.
    auto insertBool = [&object](const char* key, const std::optional<bool>& value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    insertText("projectId", projectID);
    insertText("providerSessionId", providerSessionID);
    insertText("turnId", turnID);
    insertText("itemId", itemID);
    insertText("itemType", itemType);
    insertText("toolKind", toolKind);
    insertText("approvalId", approvalID);
    insertText("approvalKind", approvalKind);
    insertText("command", command);
    insertText("cwd", cwd);
    insertText("title", title);
    // An engaged but empty list is written as [], distinct from a missing key.
    if (availableDecisions)
        object.insert(QStringLiteral("availableDecisions"), QJsonArray::fromStringList(*availableDecisions));
    insertText("decision", decision);
    insertText("content", content);
    insertText("delta", delta);
    insertBool("snapshot", snapshot);
    insertBool("ok", ok);
    insertText("message", message);
    insertText("stream", stream);
    if (item)
        object.insert(QStringLiteral("item"), JSONValue::object(*item).toJSON());
    return object;
}

// Fills a local event key by key, so the first value that fails to read throws and no partly
// filled event gets out.
AgentSessionRealtimeEvent AgentSessionRealtimeEvent::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionRealtimeEvent event;
    // The kind is taken as any text; it is not compared with a list of known kinds.
    event.kind = reader.requiredString(QStringLiteral("kind"));
    event.sessionID = reader.requiredString(QStringLiteral("sessionId"));
    event.projectID = reader.optionalString(QStringLiteral("projectId"));
    event.providerSessionID = reader.optionalString(QStringLiteral("providerSessionId"));
    event.turnID = reader.optionalString(QStringLiteral("turnId"));
    event.itemID = reader.optionalString(QStringLiteral("itemId"));
    event.itemType = reader.optionalString(QStringLiteral("itemType"));
    event.toolKind = reader.optionalString(QStringLiteral("toolKind"));
    event.approvalID = reader.optionalString(QStringLiteral("approvalId"));
    event.approvalKind = reader.optionalString(QStringLiteral("approvalKind"));
    event.command = reader.optionalString(QStringLiteral("command"));
    event.cwd = reader.optionalString(QStringLiteral("cwd"));
    event.title = reader.optionalString(QStringLiteral("title"));
    event.availableDecisions = reader.optionalStringList(QStringLiteral("availableDecisions"));
    event.decision = reader.optionalString(QStringLiteral("decision"));
    event.content = reader.optionalString(QStringLiteral("content"));
    event.delta = reader.optionalString(QStringLiteral("delta"));
    event.snapshot = reader.optionalBool(QStringLiteral("snapshot"));
    event.ok = reader.optionalBool(QStringLiteral("ok"));
    event.message = reader.optionalString(QStringLiteral("message"));
    event.stream = reader.optionalString(QStringLiteral("stream"));
    // Without an item the field stays absent, so writing the event again leaves the key out too.
    if (const auto item = reader.optional<ItemObject>(QStringLiteral("item")))
        event.item = item->members;
    event.createdAt = reader.requiredDate(QStringLiteral("createdAt"));
    return event;
}
