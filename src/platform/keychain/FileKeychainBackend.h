#pragma once

#include "platform/keychain/KeychainBackend.h"

// The keychain as files: <folder>/<service>/<account>, one file per item holding exactly its
// bytes. Both the service and the account are encoded before they become file names (an
// account may hold a device id taken from a URL, so it must never steer the path), folders
// are created with mode 0700 and items with 0600, and every write goes to a temporary file
// that is then moved into place, so an item is always either its old or its new value.
// Failures carry the negated errno as status. Stateless apart from the folder: any thread.
class FileKeychainBackend final : public KeychainBackend {
public:
    explicit FileKeychainBackend(QString folder);

    const QString& folder() const { return m_folder; }

    // The file name an account or service is stored under: "i" followed by the base64url of
    // its UTF-8 bytes, or for very long names "h" followed by the hex SHA-256 of them.
    static QString encodedName(const QString& name);

    CopyResult copyMatching(const QString& service, const QString& account) override;
    std::int32_t add(const QString& service, const QString& account, const QByteArray& data) override;
    std::int32_t update(const QString& service, const QString& account, const QByteArray& data) override;
    std::int32_t remove(const QString& service, const QString& account) override;

private:
    QString m_folder;
};
