/*
 * Looks through alternative keys of one JSON object for usable text; a blank string gives way to
 * the next key.
 */
#include "core/json/FirstString.h"

std::optional<QString> firstString(const QJsonObject& object, std::initializer_list<QLatin1StringView> keys)
{
    for (QLatin1StringView key : keys) {
        const QJsonValue value = object.value(key);
        if (!value.isString())
            continue;
        QString trimmed = value.toString().trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return std::nullopt;
}
