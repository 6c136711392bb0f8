#pragma once

#include "core/json/JSONDecodeError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>

#include <limits>
#include <optional>

// Reads the members of one JSON object by their exact keys, the way every value type of the
// Agent is read: a missing required key, a required null or a value of the wrong JSON type
// throws JSONDecodeError and nothing is returned in part; an optional member that is missing
// or null is absent; unknown keys are ignored. A boolean is read only from true/false, an
// integer only from an integral number within signed 64 bits, a date only from strict
// ISO 8601 text.
class JSONObjectReader {
public:
    // Throws typeMismatch when the value is not an object.
    explicit JSONObjectReader(const QJsonValue& value);

    QString requiredString(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;
    qint64 requiredInteger(const QString& key) const;
    std::optional<qint64> optionalInteger(const QString& key) const;
    bool requiredBool(const QString& key) const;
    std::optional<bool> optionalBool(const QString& key) const;
    QDateTime requiredDate(const QString& key) const;
    QStringList requiredStringList(const QString& key) const;
    std::optional<QStringList> optionalStringList(const QString& key) const;

    // A nested value type read with its own T::fromJSON(const QJsonValue&).
    template <typename T>
    T required(const QString& key) const
    {
        return decodeNested<T>(key, requiredMember(key));
    }

    template <typename T>
    std::optional<T> optional(const QString& key) const
    {
        const QJsonValue member = m_object.value(key);
        if (member.isUndefined() || member.isNull())
            return std::nullopt;
        return decodeNested<T>(key, member);
    }

    template <typename T>
    QList<T> requiredList(const QString& key) const
    {
        const QJsonValue member = requiredMember(key);
        if (!member.isArray())
            throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, key);
        QList<T> list;
        const QJsonArray array = member.toArray();
        list.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            list.append(decodeNested<T>(QStringLiteral("%1[%2]").arg(key).arg(i), array.at(i)));
        return list;
    }

private:
    QJsonValue requiredMember(const QString& key) const;
    std::optional<QJsonValue> optionalMember(const QString& key) const;

    template <typename T>
    static T decodeNested(const QString& key, const QJsonValue& value)
    {
        try {
            return T::fromJSON(value);
        } catch (const JSONDecodeError& error) {
            throw error.nestedIn(key);
        }
    }

    QJsonObject m_object;
};

// A JSON integer: a number without a fraction (60.0 counts as 60) within minimum...maximum,
// exact across the whole signed 64-bit range. Absent for anything else: text, a Boolean, null,
// a fraction or a number out of the range. The one rule for integers in JSON; each reader of a
// request body passes the range its field takes.
std::optional<qint64> jsonInteger(const QJsonValue& value, qint64 minimum = std::numeric_limits<qint64>::min(),
                                  qint64 maximum = std::numeric_limits<qint64>::max());

// The one JSON value in the bytes (an object, an array or a scalar); strings keep a U+FEFF
// they begin with (parseJSONDocument). Throws dataCorrupted.
QJsonValue parseJSON(const QByteArray& bytes);
