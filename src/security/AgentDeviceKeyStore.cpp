/*
 * Passes key bytes unchanged to and from the keychain, with saving and loading both going through
 * account() so that they meet at the same entry.
 */
#include "security/AgentDeviceKeyStore.h"

AgentDeviceKeyStore::AgentDeviceKeyStore(KeychainStore keychain) : m_keychain(std::move(keychain)) {}

QString AgentDeviceKeyStore::account(const QString& deviceID)
{
    // Changing this prefix would leave keys already saved under it out of reach.
    return QStringLiteral("device-key-v1-") + deviceID;
}

void AgentDeviceKeyStore::saveKey(const QByteArray& key, const QString& deviceID) const
{
    m_keychain.write(key, account(deviceID));
}

std::optional<QByteArray> AgentDeviceKeyStore::loadKey(const QString& deviceID) const
{
    return m_keychain.read(account(deviceID));
}
