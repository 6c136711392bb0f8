#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

// Readers for the few member shapes of the task values that JSONObjectReader does not cover.
// Each throws JSONDecodeError naming the key, like the reader itself.
namespace TaskJSONFields {

// A required object whose members are all strings (an environment).
QMap<QString, QString> requiredStringMap(const QJsonObject& object, const QString& key);
QJsonObject stringMapJSON(const QMap<QString, QString>& map);

// An optional integer that must fit in 32 signed bits (an exit status).
std::optional<qint32> optionalInt32(const QJsonObject& object, const QString& key);

// How a value writes and reads its dates: ISO 8601 text in replies and the task-state file, or
// seconds (with fraction) since 2001-01-01 00:00:00 UTC inside the task records' JSON columns.
enum class DateForm { iso8601, referenceSeconds };

QJsonValue dateJSON(const QDateTime& date, DateForm form);
QDateTime requiredDate(const QJsonObject& object, const QString& key, DateForm form);
std::optional<QDateTime> optionalDate(const QJsonObject& object, const QString& key, DateForm form);

// True when the member is missing or null.
bool isAbsent(const QJsonObject& object, const QString& key);

} // namespace TaskJSONFields
