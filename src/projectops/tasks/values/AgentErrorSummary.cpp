/*
 * Maps an error summary to a flat object of four strings and back.
 */
#include "projectops/tasks/values/AgentErrorSummary.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentErrorSummary::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("keyError"), keyError},
        {QStringLiteral("explanation"), explanation},
        {QStringLiteral("suggestion"), suggestion},
        {QStringLiteral("language"), language},
    };
}

AgentErrorSummary AgentErrorSummary::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    // Filled by position, so the order must follow the struct's fields. Braces evaluate left to
    // right, so the first bad key in this order is the one reported.
    return {reader.requiredString(QStringLiteral("keyError")), reader.requiredString(QStringLiteral("explanation")),
            reader.requiredString(QStringLiteral("suggestion")), reader.requiredString(QStringLiteral("language"))};
}
