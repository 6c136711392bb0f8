#pragma once

#include "platform/AgentError.h"

#include <QByteArray>

class SecureRandomError : public AgentError {
public:
    enum class Kind { unavailable };

    explicit SecureRandomError(Kind kind)
        : AgentError(QStringLiteral("Secure random bytes are unavailable.")), kind(kind)
    {
    }
    OSTREL_AGENT_ERROR(SecureRandomError)

    Kind kind;
};

// byteCount bytes from the cryptographically secure generator. A count of 0 or less gives no
// bytes. Throws SecureRandomError rather than ever returning weak bytes. Any thread.
QByteArray secureRandomBytes(int byteCount);
