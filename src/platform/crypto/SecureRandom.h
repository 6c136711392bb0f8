#pragma once

#include "platform/AgentError.h"

#include <QByteArray>
#include <QUuid>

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

// A random (version 4) UUID from the same generator, cheap enough to make one per request.
// Throws SecureRandomError. Any thread.
QUuid secureRandomUUID();
// A version 7 UUID: the time in milliseconds since 1970 in its first 48 bits, the rest random.
// Ids made later sort after earlier ones, so a table keyed by them grows at one end instead of
// touching a random page of its index for every record. Throws SecureRandomError. Any thread.
QUuid secureTimeOrderedUUID(qint64 msecsSinceEpoch);
