/*
 * Converts the public identity to and from a JSON object of four strings, giving no identity at
 * all when one of them is unusable.
 */
#include "security/AgentPublicIdentity.h"

QJsonObject AgentPublicIdentity::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("agentId"), agentId},
        {QStringLiteral("signingPublicKey"), signingPublicKey},
        {QStringLiteral("keyAgreementPublicKey"), keyAgreementPublicKey},
        {QStringLiteral("fingerprint"), fingerprint},
    };
}

std::optional<AgentPublicIdentity> AgentPublicIdentity::fromJSON(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue values[] = {
        object.value(QStringLiteral("agentId")),
        object.value(QStringLiteral("signingPublicKey")),
        object.value(QStringLiteral("keyAgreementPublicKey")),
        object.value(QStringLiteral("fingerprint")),
    };
    // A missing key yields an undefined value, which fails this test just as null or a number
    // does. Without it, toString() would quietly turn such a value into an empty string. An empty
    // string that is present passes.
    for (const QJsonValue& value : values) {
        if (!value.isString())
            return std::nullopt;
    }
    return AgentPublicIdentity{values[0].toString(), values[1].toString(), values[2].toString(),
                               values[3].toString()};
}
