#pragma once

#include "platform/AgentError.h"

// A failure of the crypto layer: a key or parameter of the wrong size, a tag or signature that
// does not verify, or the library refusing an operation. The texts are fixed; nothing secret is
// ever put into them.
class CryptoError : public AgentError {
public:
    enum class Kind { incorrectKeySize, incorrectParameterSize, authenticationFailure, underlyingFailure };

    explicit CryptoError(Kind kind) : AgentError(describe(kind)), m_kind(kind) {}
    OSTREL_AGENT_ERROR(CryptoError)

    Kind kind() const noexcept { return m_kind; }
    bool operator==(const CryptoError& other) const noexcept { return m_kind == other.m_kind; }

private:
    static QString describe(Kind kind)
    {
        switch (kind) {
        case Kind::incorrectKeySize:
            return QStringLiteral("The key does not have the required size.");
        case Kind::incorrectParameterSize:
            return QStringLiteral("A cryptographic parameter does not have the required size.");
        case Kind::authenticationFailure:
            return QStringLiteral("The data could not be authenticated.");
        case Kind::underlyingFailure:
            break;
        }
        return QStringLiteral("The cryptographic operation failed.");
    }

    Kind m_kind;
};
