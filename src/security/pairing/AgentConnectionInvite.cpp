/*
 * Signs an invite, converts it to and from JSON and packs it into a link. Signing, writing and
 * reading all go through the unsigned invite, so the ten signed fields have a single JSON form and
 * the signature is merely set beside them.
 */
#include "security/pairing/AgentConnectionInvite.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Ed25519PrivateKey.h"

namespace {

// Both structs are filled by position, so a field added to the unsigned invite needs its matching
// place here and in unsignedInvite().
AgentConnectionInvite withSignature(const AgentConnectionInviteUnsigned& f, QString signature)
{
    return AgentConnectionInvite{
        f.type,  f.agentId,   f.agentName, f.agentVersion,           f.protocolVersion,    f.baseUrl,
        f.identity, f.nonce, f.expiresAt, f.accessSecretRequired, std::move(signature),
    };
}

} // namespace

AgentConnectionInvite AgentConnectionInvite::sign(const AgentConnectionInviteUnsigned& invite,
                                                  const Ed25519PrivateKey& signingKey)
{
    return withSignature(invite, base64URLEncode(signingKey.signature(invite.signingBytes())));
}

AgentConnectionInviteUnsigned AgentConnectionInvite::unsignedInvite() const
{
    return AgentConnectionInviteUnsigned{
        type, agentId, agentName, agentVersion, protocolVersion, baseUrl, identity, nonce, expiresAt,
        accessSecretRequired,
    };
}

QJsonObject AgentConnectionInvite::toJSON() const
{
    QJsonObject object = unsignedInvite().toJSON();
    object.insert(QStringLiteral("signature"), signature);
    return object;
}

AgentConnectionInvite AgentConnectionInvite::fromJSON(const QJsonValue& json)
{
    // Both readers take the same object; the unsigned one passes over "signature" as an unknown
    // key.
    return withSignature(AgentConnectionInviteUnsigned::fromJSON(json),
                         JSONObjectReader(json).requiredString(QStringLiteral("signature")));
}

QString AgentConnectionInvite::urlString() const
{
    return QStringLiteral("ostrel://connect?payload=") + base64URLEncode(writeJSON(toJSON()));
}
