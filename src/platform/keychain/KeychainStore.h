#pragma once

#include "platform/keychain/KeychainBackend.h"
#include "platform/keychain/KeychainStoreError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// Secret byte strings kept by account under one service name: the only way the Agent reaches
// the keychain. The standard keychain is the file keychain under the data folder
// ("<data folder>/keychain"); tests point it at a folder of their own or hand in a backend.
// Holds no mutable state, so copies may be used from any thread. Every call blocks until the
// keychain has answered.
class KeychainStore {
public:
    explicit KeychainStore(QString service);
    KeychainStore(QString service, std::shared_ptr<KeychainBackend> backend);
    // A store over the file keychain in this folder.
    static KeychainStore atFolder(QString service, const QString& folder);
    // The folder of the standard keychain.
    static QString standardFolder();

    const QString& service() const { return m_service; }

    // The item's bytes, or absent when there is no such item. Throws KeychainStoreError
    // readFailed or invalidValue.
    std::optional<QByteArray> read(const QString& account) const;
    // Afterwards the item holds exactly these bytes: an existing item is updated, otherwise one
    // is added (and updated once more if it appeared in between). Throws writeFailed.
    void write(const QByteArray& data, const QString& account) const;
    // Afterwards there is no such item; a missing one is not an error. Throws deleteFailed.
    void remove(const QString& account) const;

private:
    QString m_service;
    std::shared_ptr<KeychainBackend> m_backend;
};
