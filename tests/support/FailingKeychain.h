#pragma once

#include "platform/keychain/KeychainBackend.h"

// A keychain that holds nothing, finds nothing and answers each kind of change with the status
// the test chose: success by default, e.g. -25293 to refuse.
class FailingKeychain final : public KeychainBackend {
public:
    std::int32_t addStatus = KeychainStatus::success;
    std::int32_t updateStatus = KeychainStatus::success;
    std::int32_t removeStatus = KeychainStatus::success;

    CopyResult copyMatching(const QString&, const QString&) override { return {KeychainStatus::itemNotFound, {}}; }
    std::int32_t add(const QString&, const QString&, const QByteArray&) override { return addStatus; }
    std::int32_t update(const QString&, const QString&, const QByteArray&) override { return updateStatus; }
    std::int32_t remove(const QString&, const QString&) override { return removeStatus; }
};
