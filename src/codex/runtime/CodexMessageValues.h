#pragma once

#include "core/json/JSONValue.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// How the Codex client reads the loosely typed members of Codex's messages. Pure functions.
namespace codexvalues {

// A string as it is; a number by its plain decimal text (integers without a fraction); a boolean
// as "1" or "0"; anything else none.
std::optional<QString> stringValue(const QJsonValue& value);

// A JSON-RPC id as text: an integral number by its decimal text, a string unchanged, anything
// else none.
std::optional<QString> rpcIDString(const QJsonValue& id);

// The "id" (by stringValue) of the object under key; none when either is missing.
std::optional<QString> nestedID(const QJsonObject& object, const QString& key);

std::optional<QJsonObject> dictionaryValue(const QJsonValue& value);

// The object as the Agent's own JSON value, for items passed on unchanged.
std::optional<JSONValue::Object> jsonObjectValue(const QJsonValue& value);

// The text inside a value: a string itself (also when empty); a list the texts of its elements
// joined without separator (none when that is empty); an object the first non-empty text of its
// "text", "content", "output", "message", "value" or "part"; anything else none.
std::optional<QString> extractText(const QJsonValue& value);

// An item that holds the assistant's own message.
bool isAssistantMessageItem(const QJsonObject& item);
// The same for an item as it is passed on.
bool isAssistantMessageItem(const JSONValue::Object& item);

} // namespace codexvalues
