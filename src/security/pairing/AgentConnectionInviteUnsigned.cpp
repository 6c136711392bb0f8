/*
 * Gives the invite's ten fields their JSON form, which is also what gets signed, and reads them
 * back. A changed key or value text in toJSON() therefore changes the signature's input as well as
 * the wire form.
 */
#include "security/pairing/AgentConnectionInviteUnsigned.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentConnectionInviteUnsigned::toJSON() const
{
    // The order of these entries has no effect on the signing bytes, because QJsonObject keeps its
    // keys sorted.
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("agentId"), agentId},
        {QStringLiteral("agentName"), agentName},
        {QStringLiteral("agentVersion"), agentVersion},
        {QStringLiteral("protocolVersion"), protocolVersion},
        {QStringLiteral("baseUrl"), baseUrl},
        {QStringLiteral("identity"), identity.toJSON()},
        {QStringLiteral("nonce"), nonce},
        {QStringLiteral("expiresAt"), iso8601(expiresAt)},
        {QStringLiteral("accessSecretRequired"), accessSecretRequired},
    };
}

QByteArray AgentConnectionInviteUnsigned::signingBytes() const
{
    return writeJSON(toJSON());
}

AgentConnectionInviteUnsigned AgentConnectionInviteUnsigned::fromJSON(const QJsonValue& json)
{
    // An expiry with a fraction of a second comes back without it, so the invite read then differs
    // from the one written.
    const JSONObjectReader reader(json);
    return AgentConnectionInviteUnsigned{
        reader.requiredString(QStringLiteral("type")),
        reader.requiredString(QStringLiteral("agentId")),
        reader.requiredString(QStringLiteral("agentName")),
        reader.requiredString(QStringLiteral("agentVersion")),
        reader.requiredString(QStringLiteral("protocolVersion")),
        reader.requiredString(QStringLiteral("baseUrl")),
        reader.required<AgentPublicIdentity>(QStringLiteral("identity")),
        reader.requiredString(QStringLiteral("nonce")),
        reader.requiredDate(QStringLiteral("expiresAt")),
        reader.requiredBool(QStringLiteral("accessSecretRequired")),
    };
}
