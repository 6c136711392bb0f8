#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The keychain's own statuses that carry a meaning for callers; 0 is success and any other
// value is a failure reported as it is.
namespace KeychainStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
} // namespace KeychainStatus

// Where generic-password items live, addressed by (service, account). The four calls answer
// with a status and never throw; KeychainStore turns statuses into its errors. Implementations
// must be safe to call from any thread.
class KeychainBackend {
public:
    struct CopyResult {
        std::int32_t status = KeychainStatus::success;
        // Absent on success means the keychain answered without a byte string.
        std::optional<QByteArray> data;
    };

    virtual ~KeychainBackend() = default;

    // itemNotFound when there is no such item.
    virtual CopyResult copyMatching(const QString& service, const QString& account) = 0;
    // duplicateItem when the item already exists; the existing item is then left alone.
    virtual std::int32_t add(const QString& service, const QString& account, const QByteArray& data) = 0;
    // itemNotFound when there is no such item to update.
    virtual std::int32_t update(const QString& service, const QString& account, const QByteArray& data) = 0;
    // itemNotFound when there is no such item.
    virtual std::int32_t remove(const QString& service, const QString& account) = 0;
};
