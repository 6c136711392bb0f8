#pragma once

#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/crypto/X25519PrivateKey.h"
#include "security/identity/AgentPublicIdentity.h"

// The Agent's lasting identity: its signing key (invites, pairing completions), its
// key-agreement key (device envelope keys) and the public identity derived from both.
// Immutable; any thread.
class AgentIdentity {
public:
    // Derives the public identity: both raw public keys in base64url without padding and the
    // fingerprint, the SHA-256 of the raw signing public key in lower-case hex.
    static AgentIdentity make(const QString& agentID, Ed25519PrivateKey signingKey, X25519PrivateKey keyAgreementKey);

    const AgentPublicIdentity& publicIdentity() const { return m_publicIdentity; }
    const Ed25519PrivateKey& signingKey() const { return m_signingKey; }
    const X25519PrivateKey& keyAgreementKey() const { return m_keyAgreementKey; }

    bool operator==(const AgentIdentity&) const = default;

private:
    AgentIdentity(AgentPublicIdentity publicIdentity, Ed25519PrivateKey signingKey, X25519PrivateKey keyAgreementKey)
        : m_publicIdentity(std::move(publicIdentity)),
          m_signingKey(std::move(signingKey)),
          m_keyAgreementKey(std::move(keyAgreementKey))
    {
    }

    AgentPublicIdentity m_publicIdentity;
    Ed25519PrivateKey m_signingKey;
    X25519PrivateKey m_keyAgreementKey;
};
