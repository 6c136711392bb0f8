#pragma once

#include "platform/keychain/KeychainStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

// The symmetric envelope key of each paired device, kept in the keychain under the service
// "com.kestrum.OstrelAgent.devices" and the account "device-key-v1-<device id>". Keys are
// stored and returned as they are, whatever their length: the envelope cipher refuses a key
// that is not 32 bytes. Keychain errors pass through unchanged.
//
// Every enveloped request needs its device's key, so a key read from the keychain is kept in
// memory. The copy follows every change made here: saving replaces it (re-pairing), deleting
// drops it (revocation), and a failed keychain write or delete drops it too, so the next load
// reads the keychain again. A revoked or re-keyed device therefore never opens an envelope
// with its old key. All changes to device keys go through this one store (the runtime holds
// one), never straight to the keychain. Any thread.
class AgentDeviceKeyStore {
public:
    static inline const QString service = QStringLiteral("com.kestrum.OstrelAgent.devices");

    explicit AgentDeviceKeyStore(KeychainStore keychain);

    // The keychain account of a device's key.
    static QString account(const QString& deviceID);

    // Throws KeychainStoreError.
    void saveKey(const QByteArray& key, const QString& deviceID);
    // Absent when the device has no key (an absence is not kept: a later save is seen).
    // Throws KeychainStoreError.
    std::optional<QByteArray> loadKey(const QString& deviceID);
    // Afterwards the device has no key; a missing one is not an error. Throws KeychainStoreError.
    void deleteKey(const QString& deviceID);

private:
    const KeychainStore m_keychain;
    std::mutex m_lock;
    QHash<QString, QByteArray> m_keys;
};
