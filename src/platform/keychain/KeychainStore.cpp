/*
 * Turns the statuses of a keychain backend into values and exceptions for the items of one
 * service. Each operation passes the service name and the account to the backend. A missing item
 * is an absent value when reading and no error when removing; other failures are thrown with their
 * status.
 */
#include "platform/keychain/KeychainStore.h"

#include "platform/files/AppDataLocation.h"
#include "platform/keychain/FileKeychainBackend.h"

KeychainStore::KeychainStore(QString service)
    : KeychainStore(std::move(service), std::make_shared<FileKeychainBackend>(standardFolder()))
{
}

KeychainStore::KeychainStore(QString service, std::shared_ptr<KeychainBackend> backend)
    : m_service(std::move(service)), m_backend(std::move(backend))
{
}

KeychainStore KeychainStore::atFolder(QString service, const QString& folder)
{
    return KeychainStore(std::move(service), std::make_shared<FileKeychainBackend>(folder));
}

QString KeychainStore::standardFolder()
{
    return AppDataLocation::filePath(QStringLiteral("keychain"));
}

std::optional<QByteArray> KeychainStore::read(const QString& account) const
{
    const auto result = m_backend->copyMatching(m_service, account);
    if (result.status == KeychainStatus::itemNotFound)
        return std::nullopt;
    if (result.status != KeychainStatus::success)
        throw KeychainStoreError::readFailed(result.status);
    // The file backend answers this way for anything but a regular file. An item of zero bytes
    // does have a value and is returned as an empty array.
    if (!result.data)
        throw KeychainStoreError::invalidValue();
    return result.data;
}

void KeychainStore::write(const QByteArray& data, const QString& account) const
{
    // Update first and add only when nothing was there; a duplicate on the add means another
    // writer got in between, so the item is updated once more. There is no other retry.
    const auto updated = m_backend->update(m_service, account, data);
    if (updated == KeychainStatus::success)
        return;
    if (updated != KeychainStatus::itemNotFound)
        throw KeychainStoreError::writeFailed(updated);

    const auto added = m_backend->add(m_service, account, data);
    if (added == KeychainStatus::success)
        return;
    if (added != KeychainStatus::duplicateItem)
        throw KeychainStoreError::writeFailed(added);

    // Reached only when the item was missing for the first update and present for the add. This
    // answer is final: if the item has vanished again, writeFailed carries itemNotFound (-25300).
    const auto updatedAgain = m_backend->update(m_service, account, data);
    if (updatedAgain != KeychainStatus::success)
        throw KeychainStoreError::writeFailed(updatedAgain);
}

void KeychainStore::remove(const QString& account) const
{
    const auto status = m_backend->remove(m_service, account);
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound)
        throw KeychainStoreError::deleteFailed(status);
}
