#pragma once

#include <QJsonObject>
#include <QString>

#include <initializer_list>
#include <optional>

// The first of the keys, in the order given, whose value is a JSON string that is not blank;
// returned trimmed of white space and line breaks at both ends. Values of any other kind are
// passed over, so a number under "id" never counts as an id. Never fails.
std::optional<QString> firstString(const QJsonObject& object, std::initializer_list<QLatin1StringView> keys);
