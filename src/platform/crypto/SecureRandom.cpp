#include "platform/crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <cstring>

QByteArray secureRandomBytes(int byteCount)
{
    if (byteCount <= 0)
        return {};
    QByteArray bytes(byteCount, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), byteCount) != 1)
        throw SecureRandomError(SecureRandomError::Kind::unavailable);
    return bytes;
}

namespace {

// Sixteen bytes from the generator, drawn from a block kept per thread (ids are made for every
// request, and one generator call per block costs far less than one per id).
void randomUUIDBytes(unsigned char (&bytes)[16])
{
    constexpr int blockSize = 4096;
    thread_local unsigned char block[blockSize];
    thread_local int used = blockSize;
    if (used + 16 > blockSize) {
        if (RAND_bytes(block, blockSize) != 1)
            throw SecureRandomError(SecureRandomError::Kind::unavailable);
        used = 0;
    }
    std::memcpy(bytes, block + used, sizeof bytes);
    used += int(sizeof bytes);
}

QUuid uuidWithVersion(unsigned char (&bytes)[16], unsigned char version)
{
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | (version << 4));
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

} // namespace

QUuid secureRandomUUID()
{
    unsigned char bytes[16];
    randomUUIDBytes(bytes);
    return uuidWithVersion(bytes, 4);
}

QUuid secureTimeOrderedUUID(qint64 msecsSinceEpoch)
{
    unsigned char bytes[16];
    randomUUIDBytes(bytes);
    const auto time = static_cast<quint64>(msecsSinceEpoch);
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<unsigned char>(time >> (8 * (5 - i)));
    return uuidWithVersion(bytes, 7);
}
