/*
 * Converts the answer to a sent message to JSON and back. The session id and both flags are
 * required when read; the provider's exit code is there only when one is known.
 */
#include "core/sessions/AgentSessionSendResult.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentSessionSendResult::toJSON() const
{
    QJsonObject object{{QStringLiteral("sessionId"), sessionID},
                       {QStringLiteral("accepted"), accepted},
                       {QStringLiteral("deliveredToProvider"), deliveredToProvider}};
    // Tests presence, not the number: an exit code of 0 is written, and only an absent one is left
    // out.
    if (providerExitCode)
        object.insert(QStringLiteral("providerExitCode"), *providerExitCode);
    return object;
}

AgentSessionSendResult AgentSessionSendResult::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionSendResult result;
    result.sessionID = reader.requiredString(QStringLiteral("sessionId"));
    result.accepted = reader.requiredBool(QStringLiteral("accepted"));
    result.deliveredToProvider = reader.requiredBool(QStringLiteral("deliveredToProvider"));
    result.providerExitCode = reader.optionalInteger(QStringLiteral("providerExitCode"));
    return result;
}
