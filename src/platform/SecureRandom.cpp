/*
 * Fills a buffer from OpenSSL's random generator.
 */
#include "platform/SecureRandom.h"

#include <openssl/rand.h>

QByteArray secureRandomBytes(int byteCount)
{
    if (byteCount <= 0)
        return {};
    QByteArray bytes(byteCount, Qt::Uninitialized);
    // Any result but 1 means the buffer was not properly filled.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), byteCount) != 1)
        throw SecureRandomError(SecureRandomError::Kind::unavailable);
    return bytes;
}
