#include "security/identity/AgentIdentityStore.h"

AgentIdentityStore::AgentIdentityStore(KeychainStore keychain) : m_keychain(std::move(keychain)) {}

template<typename Key>
Key AgentIdentityStore::loadOrCreateKey(const QString& account)
{
    if (const auto stored = m_keychain.read(account))
        return Key::fromRawRepresentation(*stored);
    Key key = Key::generate();
    m_keychain.write(key.rawRepresentation(), account);
    return key;
}

AgentIdentity AgentIdentityStore::loadOrCreateIdentity(const QString& agentID)
{
    const std::lock_guard guard(m_lock);
    if (m_cachedIdentity && m_cachedIdentity->publicIdentity().agentId == agentID)
        return *m_cachedIdentity;

    // The signing key comes first: when the key-agreement key then fails, a signing key made
    // here stays stored and is loaded by the next call.
    auto signingKey = loadOrCreateKey<Ed25519PrivateKey>(signingKeyAccount);
    auto keyAgreementKey = loadOrCreateKey<X25519PrivateKey>(keyAgreementKeyAccount);
    m_cachedIdentity = AgentIdentity::make(agentID, std::move(signingKey), std::move(keyAgreementKey));
    return *m_cachedIdentity;
}
