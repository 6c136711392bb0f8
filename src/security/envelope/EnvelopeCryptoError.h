/*
 * An exception that carries the kind of an envelope failure and passes one fixed message for that
 * kind to its base class.
 */
#pragma once

#include "platform/AgentError.h"

// A failure of sealing or opening an encryption envelope. Values of the same kind are equal.
class EnvelopeCryptoError : public AgentError {
public:
    enum class Kind { invalidBase64, invalidNonce, authenticationFailed, encodingFailed };

    explicit EnvelopeCryptoError(Kind kind) : AgentError(describe(kind)), m_kind(kind) {}
    OSTREL_AGENT_ERROR(EnvelopeCryptoError)

    Kind kind() const noexcept { return m_kind; }
    bool operator==(const EnvelopeCryptoError& other) const noexcept { return m_kind == other.m_kind; }

private:
    // Static because it runs for the base class's constructor, before m_kind is initialised.
    static QString describe(Kind kind)
    {
        // Without a default label, compilers can warn when a new kind has no case. encodingFailed
        // leaves the switch for the last return.
        switch (kind) {
        case Kind::invalidBase64:
            return QStringLiteral("Encrypted envelope contains invalid base64 data.");
        case Kind::invalidNonce:
            return QStringLiteral("Encrypted envelope contains an invalid nonce.");
        case Kind::authenticationFailed:
            return QStringLiteral("Encrypted envelope authentication failed.");
        case Kind::encodingFailed:
            break;
        }
        return QStringLiteral("Encrypted envelope payload could not be encoded.");
    }

    Kind m_kind;
};
