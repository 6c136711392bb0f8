/*
 * Carries a failed keychain operation as a kind, a status and a message made from the two. The
 * constructor is private, so callers build errors through the static functions, which is what ties
 * invalidValue to status 0.
 */
#pragma once

#include "platform/AgentError.h"

#include <cstdint>

// A keychain operation that failed, with the keychain's numeric status (0 for invalidValue).
class KeychainStoreError : public AgentError {
public:
    enum class Kind { readFailed, writeFailed, deleteFailed, invalidValue };

    static KeychainStoreError readFailed(std::int32_t status) { return {Kind::readFailed, status}; }
    static KeychainStoreError writeFailed(std::int32_t status) { return {Kind::writeFailed, status}; }
    static KeychainStoreError deleteFailed(std::int32_t status) { return {Kind::deleteFailed, status}; }
    static KeychainStoreError invalidValue() { return {Kind::invalidValue, 0}; }

    OSTREL_AGENT_ERROR(KeychainStoreError)

    Kind kind() const noexcept { return m_kind; }
    std::int32_t status() const noexcept { return m_status; }
    bool operator==(const KeychainStoreError& other) const noexcept
    {
        // readFailed(-13) equals neither readFailed(-5) nor writeFailed(-13).
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    // The base class is built before the members, so the message is made from the arguments by a
    // static function and not from m_kind and m_status, which are not set yet.
    KeychainStoreError(Kind kind, std::int32_t status) : AgentError(describe(kind, status)), m_kind(kind), m_status(status)
    {
    }

    static QString describe(Kind kind, std::int32_t status)
    {
        switch (kind) {
        case Kind::readFailed:
            return QStringLiteral("Keychain read failed (%1).").arg(status);
        case Kind::writeFailed:
            return QStringLiteral("Keychain write failed (%1).").arg(status);
        case Kind::deleteFailed:
            return QStringLiteral("Keychain delete failed (%1).").arg(status);
        case Kind::invalidValue:
            // Leaves the switch for the text below it, which carries no status; that return also
            // gives the function a result on every path.
            break;
        }
        return QStringLiteral("Keychain returned an invalid value.");
    }

    Kind m_kind;
    std::int32_t m_status;
};
