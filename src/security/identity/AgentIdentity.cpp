#include "security/identity/AgentIdentity.h"

#include "core/text/Hashing.h"
#include "platform/crypto/Base64URL.h"

AgentIdentity AgentIdentity::make(const QString& agentID, Ed25519PrivateKey signingKey,
                                  X25519PrivateKey keyAgreementKey)
{
    AgentPublicIdentity publicIdentity{
        agentID,
        base64URLEncode(signingKey.publicKey()),
        base64URLEncode(keyAgreementKey.publicKey()),
        // The digest of the raw key bytes, not of their base64url text.
        sha256Hex(signingKey.publicKey()),
    };
    return AgentIdentity(std::move(publicIdentity), std::move(signingKey), std::move(keyAgreementKey));
}
