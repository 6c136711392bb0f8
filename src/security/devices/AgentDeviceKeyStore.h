#pragma once

#include "platform/keychain/KeychainStore.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <mutex>
#include <optional>

// The symmetric envelope key of each paired device, kept in the keychain under the service
// "com.kestrum.OstrelAgent.devices" and the account "device-key-v1-<device id>". Keys are
// stored and returned as they are, whatever their length: the envelope cipher refuses a key
// that is not 32 bytes. Keychain errors pass through unchanged.
//
// Every change of a key is written, and synced to disk, on the store's own thread, one change
// at a time in the order asked: the main thread answers phones and never waits for the disk.
// The asynchronous calls hand the change over and give a future for it (awaited with a
// co_await of the named future; it fails with KeychainStoreError); the blocking ones wait for
// it, for code that may wait (tests, a thread of its own).
//
// Every enveloped request needs its device's key, so a key read from the keychain is kept in
// memory. The copy follows every change made here from the moment it is asked for: while the
// change is on its way a load answers the key it gives (none for a deletion); once made, saving
// replaces the copy (re-pairing), deleting drops it (revocation), and a failed keychain write or
// delete drops it too, so the next load reads the keychain again. A load that read the keychain
// while a change was handed over or made keeps nothing of what it read (a generation counter,
// bumped as each change is handed over and as it ends, tells it), so a revoked or re-keyed
// device never opens an envelope with its old key. No lock is
// held while the keychain is read or written. All changes to device keys go through this one
// store (the runtime holds one), never straight to the keychain. Any thread.
class AgentDeviceKeyStore {
public:
    static inline const QString service = QStringLiteral("com.kestrum.OstrelAgent.devices");

    explicit AgentDeviceKeyStore(KeychainStore keychain);
    // Waits for the change under way and those handed over after it.
    ~AgentDeviceKeyStore();
    AgentDeviceKeyStore(const AgentDeviceKeyStore&) = delete;
    AgentDeviceKeyStore& operator=(const AgentDeviceKeyStore&) = delete;

    // The keychain account of a device's key.
    static QString account(const QString& deviceID);

    // Saves the device's key and gives the one it replaced (none when it had none), read in the
    // same turn of the store's thread, so that nothing changes the key in between.
    QFuture<std::optional<QByteArray>> replaceKey(const QByteArray& key, const QString& deviceID);
    // Afterwards the device holds `key`, or with none has no key: to undo a replaceKey().
    QFuture<void> restoreKey(const std::optional<QByteArray>& key, const QString& deviceID);
    // Afterwards the device has no key; a missing one is not an error.
    QFuture<void> removeKey(const QString& deviceID);

    // Throws KeychainStoreError. Waits for the store's thread.
    void saveKey(const QByteArray& key, const QString& deviceID);
    // Absent when the device has no key (an absence is not kept: a later save is seen). Reads
    // on the calling thread. Throws KeychainStoreError.
    std::optional<QByteArray> loadKey(const QString& deviceID);
    // Afterwards the device has no key; a missing one is not an error. Throws KeychainStoreError.
    // Waits for the store's thread.
    void deleteKey(const QString& deviceID);

private:
    // A device's changes handed over and not yet made: the newest one's key (none: deleted),
    // which loads answer meanwhile, and how many there are.
    struct Pending {
        std::optional<QByteArray> key;
        int changes = 0;
    };

    // On the asking thread, before the change goes to the store's thread.
    void handOver(const std::optional<QByteArray>& key, const QString& deviceID);
    // On the store's thread: `before` (when given), then the keychain made to hold `key` for the
    // device, or no key; the change is settled whatever throws.
    void write(const std::optional<QByteArray>& key, const QString& deviceID, const std::function<void()>& before = {});

    const KeychainStore m_keychain;
    std::mutex m_lock;
    QHash<QString, QByteArray> m_keys;
    QHash<QString, Pending> m_pending;
    // Bumped as every change is handed over and as it ends (under m_lock).
    quint64 m_generation = 0;
    // One thread: changes never overtake each other.
    QThreadPool m_writer;
};
