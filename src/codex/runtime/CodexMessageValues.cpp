/*
 * Turns loosely typed JSON members into optional values, where none means that the member is
 * missing or has an unusable type. The scalar readers share one test for whole numbers, and the
 * text reader calls itself to reach text nested in lists and objects. Both checks for an assistant
 * message, one for each JSON representation, end in the same comparison of type and role, so they
 * cannot drift apart.
 */
#include "codex/runtime/CodexMessageValues.h"

#include <QJsonArray>
#include <QLocale>

#include <cmath>

namespace codexvalues {

namespace {

// Integral doubles up to 2^63 print as integers.
bool isIntegral(double number)
{
    // The bound is 2^63 and is itself excluded: a qint64 ends at 2^63 - 1, and the callers cast
    // the number to one. The finite test keeps out infinity, which equals its own truncation.
    return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2233720368547758e18;
}

} // namespace

std::optional<QString> stringValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // toInteger returns an integer that the JSON value stores as such with all its digits,
        // where a double is exact only up to 2^53. The cast double is the fallback.
        if (isIntegral(number))
            return QString::number(value.toInteger(static_cast<qint64>(number)));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> rpcIDString(const QJsonValue& id)
{
    if (id.isString())
        return id.toString();
    // Stricter than stringValue: 7 gives "7", but 1.5 and true give none, as neither is taken for
    // an id.
    if (id.isDouble() && isIntegral(id.toDouble()))
        return QString::number(id.toInteger(static_cast<qint64>(id.toDouble())));
    return std::nullopt;
}

std::optional<QString> nestedID(const QJsonObject& object, const QString& key)
{
    const std::optional<QJsonObject> nested = dictionaryValue(object.value(key));
    if (!nested)
        return std::nullopt;
    return stringValue(nested->value(QStringLiteral("id")));
}

std::optional<QJsonObject> dictionaryValue(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

std::optional<JSONValue::Object> jsonObjectValue(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return JSONValue::fromJSON(value).toObject();
}

std::optional<QString> extractText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isArray()) {
        QString joined;
        // Elements without text are skipped rather than ending the search: ["a", null, {"text":
        // "b"}] gives "ab".
        for (const QJsonValue element : value.toArray()) {
            if (const std::optional<QString> text = extractText(element))
                joined += *text;
        }
        if (joined.isEmpty())
            return std::nullopt;
        return joined;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // The order decides which text wins, and an empty one does not stop the search: {"text":
        // "", "content": [{"text": "hi"}]} moves on to "content" and gives "hi".
        for (const char* key : {"text", "content", "output", "message", "value", "part"}) {
            const std::optional<QString> text = extractText(object.value(QLatin1StringView(key)));
            if (text && !text->isEmpty())
                return text;
        }
    }
    return std::nullopt;
}

namespace {

bool isAssistantMessage(const std::optional<QString>& itemType, const std::optional<QString>& itemRole)
{
    // Lowering the case lets "agentMessage" match. A plain "message" needs the role as well, since
    // the type alone does not tell whose message it is.
    const QString type = itemType.value_or(QString()).toLower();
    const QString role = itemRole.value_or(QString()).toLower();
    return type.contains(QLatin1StringView("agentmessage")) || type.contains(QLatin1StringView("assistantmessage"))
        || (type == QLatin1StringView("message") && role == QLatin1StringView("assistant"));
}

} // namespace

bool isAssistantMessageItem(const QJsonObject& item)
{
    return isAssistantMessage(stringValue(item.value(QStringLiteral("type"))),
                              stringValue(item.value(QStringLiteral("role"))));
}

bool isAssistantMessageItem(const JSONValue::Object& item)
{
    // Only the two small members are read: the item may hold a long text.
    const auto member = [&item](const QString& key) -> std::optional<QString> {
        const auto found = item.constFind(key);
        if (found == item.constEnd())
            return std::nullopt;
        // Only scalars are converted to a QJsonValue. For the other cases stringValue would give
        // none anyway, so a large list or object is never converted just to be rejected.
        switch (found->valueCase()) {
        case JSONValue::Case::string:
        case JSONValue::Case::number:
        case JSONValue::Case::boolean:
            return stringValue(found->toJSON());
        default:
            return std::nullopt;
        }
    };
    return isAssistantMessage(member(QStringLiteral("type")), member(QStringLiteral("role")));
}

} // namespace codexvalues
