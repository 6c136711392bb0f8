/*
 * Feeds the overload that takes a generator with 64-bit numbers, each made from fresh secure
 * random bytes.
 */
#include "api/pairing/RandomValue.h"

#include "platform/crypto/SecureRandom.h"

#include <cstring>

quint64 randomValue(quint64 bound)
{
    return randomValue(bound, [] {
        const QByteArray bytes = secureRandomBytes(sizeof(quint64));
        quint64 value = 0;
        std::memcpy(&value, bytes.constData(), sizeof value);
        return value;
    });
}
