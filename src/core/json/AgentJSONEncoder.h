#pragma once

#include "core/json/JSONWriter.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

// The encoder of API reply values and of the JSON state files: sorted keys, compact, "\/",
// dates as whole-second ISO 8601 UTC with "Z", non-finite numbers refused (JSONWriteError).
// A value type takes part by offering `toJSON()` returning a QJsonValue, QJsonObject or
// QJsonArray, with its dates already written by iso8601(). The encoder holds no state, so each
// caller may keep its own.
// The values' JSON forms, in order.
template <typename T>
    requires requires(const T& value) { QJsonValue(value.toJSON()); }
QJsonArray jsonArrayOf(const QList<T>& values)
{
    QJsonArray array;
    for (const T& value : values)
        array.append(QJsonValue(value.toJSON()));
    return array;
}

class AgentJSONEncoder {
public:
    QByteArray encode(const QJsonValue& value) const { return writeJSON(value); }
    QByteArray encode(const QJsonObject& value) const { return writeJSON(value); }
    QByteArray encode(const QJsonArray& value) const { return writeJSON(value); }
    QByteArray encode(const QDateTime& date) const { return writeJSON(iso8601(date)); }

    template <typename T>
        requires requires(const T& value) { QJsonValue(value.toJSON()); }
    QByteArray encode(const T& value) const
    {
        return writeJSON(QJsonValue(value.toJSON()));
    }

    template <typename T>
        requires requires(const T& value) { QJsonValue(value.toJSON()); }
    QByteArray encode(const QList<T>& values) const
    {
        return writeJSON(jsonArrayOf(values));
    }
};

inline AgentJSONEncoder makeAgentJSONEncoder()
{
    return AgentJSONEncoder();
}
