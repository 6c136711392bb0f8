#pragma once

#include "platform/AgentError.h"

#include <QString>

// Why a JSON document could not be read as the value asked for. `key` names the member
// (nested members joined with ".", array elements as "[n]"); it is empty for the whole value.
class JSONDecodeError : public AgentError {
public:
    enum class Kind {
        dataCorrupted, // not JSON at all
        keyNotFound,   // a required member is missing
        valueNotFound, // a required member is null
        typeMismatch,  // a member (or the value itself) has the wrong JSON type or range
    };

    JSONDecodeError(Kind kind, QString key) : AgentError(describe(kind, key)), kind(kind), key(std::move(key)) {}
    OSTREL_AGENT_ERROR(JSONDecodeError)

    // The same failure seen from the enclosing value, whose member `outer` held this one.
    JSONDecodeError nestedIn(const QString& outer) const
    {
        if (key.isEmpty())
            return JSONDecodeError(kind, outer);
        return JSONDecodeError(kind, key.startsWith(u'[') ? outer + key : outer + u'.' + key);
    }

    Kind kind;
    QString key;

private:
    static QString describe(Kind kind, const QString& key)
    {
        const QString where = key.isEmpty() ? QStringLiteral("The JSON value") : QStringLiteral("\"%1\"").arg(key);
        switch (kind) {
        case Kind::dataCorrupted:
            return QStringLiteral("The data is not valid JSON.");
        case Kind::keyNotFound:
            return QStringLiteral("The JSON value has no %1.").arg(where);
        case Kind::valueNotFound:
            return QStringLiteral("%1 is null where a value is required.").arg(where);
        case Kind::typeMismatch:
            return QStringLiteral("%1 has the wrong type.").arg(where);
        }
        return QString();
    }
};
