#pragma once

#include "platform/KeychainStore.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The symmetric envelope key of each paired device, kept in the keychain under the service
// "com.kestrum.OstrelAgent.devices" and the account "device-key-v1-<device id>". Keys are
// stored and returned as they are, whatever their length: the envelope cipher refuses a key
// that is not 32 bytes. Holds no state of its own; keychain errors pass through unchanged.
class AgentDeviceKeyStore {
public:
    static inline const QString service = QStringLiteral("com.kestrum.OstrelAgent.devices");

    explicit AgentDeviceKeyStore(KeychainStore keychain);

    // The keychain account of a device's key; revocation deletes it through keychain().
    static QString account(const QString& deviceID);

    // Throws KeychainStoreError.
    void saveKey(const QByteArray& key, const QString& deviceID) const;
    // Absent when the device has no key. Throws KeychainStoreError.
    std::optional<QByteArray> loadKey(const QString& deviceID) const;

    const KeychainStore& keychain() const { return m_keychain; }

private:
    KeychainStore m_keychain;
};
