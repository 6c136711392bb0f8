#pragma once

#include "platform/keychain/KeychainStore.h"
#include "security/identity/AgentIdentity.h"

#include <mutex>
#include <optional>

// Loads the Agent's identity keys from the keychain, creating whichever is missing, and keeps
// the identity last loaded. A stored key that is not a valid key is never repaired or
// overwritten: the load fails the same way until the item is removed by other means.
// Built by the runtime over the service "com.kestrum.OstrelAgent.identity". A lock covers each
// whole load, keychain calls included, so overlapping loads never create two keys.
class AgentIdentityStore {
public:
    static inline const QString service = QStringLiteral("com.kestrum.OstrelAgent.identity");
    static inline const QString signingKeyAccount = QStringLiteral("agent-signing-private-key-v1");
    static inline const QString keyAgreementKeyAccount = QStringLiteral("agent-key-agreement-private-key-v1");

    explicit AgentIdentityStore(KeychainStore keychain);

    // The cached identity when it is for this agent id (the keychain is then not touched);
    // otherwise the identity from the keychain's two keys, each created and stored when absent.
    // Throws KeychainStoreError from a read or write, and CryptoError when a stored key is
    // malformed; the cache then keeps what it held.
    AgentIdentity loadOrCreateIdentity(const QString& agentID);

private:
    template<typename Key>
    Key loadOrCreateKey(const QString& account);

    KeychainStore m_keychain;
    std::mutex m_lock;
    std::optional<AgentIdentity> m_cachedIdentity;
};
