#include "security/devices/AgentDeviceKeyStore.h"

AgentDeviceKeyStore::AgentDeviceKeyStore(KeychainStore keychain) : m_keychain(std::move(keychain)) {}

QString AgentDeviceKeyStore::account(const QString& deviceID)
{
    return QStringLiteral("device-key-v1-") + deviceID;
}

void AgentDeviceKeyStore::saveKey(const QByteArray& key, const QString& deviceID)
{
    const std::lock_guard lock(m_lock);
    // Dropped first: when the write fails, the keychain may hold either key.
    m_keys.remove(deviceID);
    m_keychain.write(key, account(deviceID));
    m_keys.insert(deviceID, key);
}

std::optional<QByteArray> AgentDeviceKeyStore::loadKey(const QString& deviceID)
{
    const std::lock_guard lock(m_lock);
    if (const auto kept = m_keys.constFind(deviceID); kept != m_keys.constEnd())
        return *kept;
    std::optional<QByteArray> key = m_keychain.read(account(deviceID));
    if (key)
        m_keys.insert(deviceID, *key);
    return key;
}

void AgentDeviceKeyStore::deleteKey(const QString& deviceID)
{
    const std::lock_guard lock(m_lock);
    m_keys.remove(deviceID);
    m_keychain.remove(account(deviceID));
}
