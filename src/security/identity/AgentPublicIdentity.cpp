/*
 * Writes the public identity as a JSON object and reads it back under the same four keys.
 */
#include "security/identity/AgentPublicIdentity.h"

#include "core/json/JSONObjectReader.h"

QJsonObject AgentPublicIdentity::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("agentId"), agentId},
        {QStringLiteral("signingPublicKey"), signingPublicKey},
        {QStringLiteral("keyAgreementPublicKey"), keyAgreementPublicKey},
        {QStringLiteral("fingerprint"), fingerprint},
    };
}

AgentPublicIdentity AgentPublicIdentity::fromJSON(const QJsonValue& json)
{
    const JSONObjectReader reader(json);
    // Filled by position: the order must follow the struct's fields, and since all four are
    // QString a swap would still compile.
    return AgentPublicIdentity{
        reader.requiredString(QStringLiteral("agentId")),
        reader.requiredString(QStringLiteral("signingPublicKey")),
        reader.requiredString(QStringLiteral("keyAgreementPublicKey")),
        reader.requiredString(QStringLiteral("fingerprint")),
    };
}
