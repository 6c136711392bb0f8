/*
 * Compares byte strings with OpenSSL's CRYPTO_memcmp, which does not stop at the first difference.
 */
#include "platform/crypto/ConstantTime.h"

#include <openssl/crypto.h>

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}
