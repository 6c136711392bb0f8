/*
 * Converts between OpenSSL key objects and the 32 raw bytes that stand for a key elsewhere. The
 * key type is handed straight to OpenSSL, so the same code serves Ed25519 and X25519. A generated
 * key leaves as raw bytes and becomes a key object again through privateKeyFromRaw.
 */
#include "platform/crypto/Curve25519Key.h"

#include "platform/crypto/CryptoError.h"

namespace curve25519 {

openssl::PKey privateKeyFromRaw(int type, const QByteArray& raw)
{
    if (raw.size() != keyByteCount)
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    openssl::PKey key(EVP_PKEY_new_raw_private_key(
        type, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size())));
    if (!key)
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    return key;
}

QByteArray generateRaw(int type)
{
    openssl::PKeyCtx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    // Keygen allocates the key itself when it finds a null pointer here; the handle below then
    // takes ownership.
    EVP_PKEY* generated = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &generated) != 1)
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    openssl::PKey key(generated);
    QByteArray raw(keyByteCount, Qt::Uninitialized);
    // Goes in as the room in the buffer and comes back as the bytes written, hence the comparison
    // with 32.
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1
        || length != size_t(keyByteCount))
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    return raw;
}

QByteArray rawPublicKey(EVP_PKEY* key)
{
    QByteArray raw(keyByteCount, Qt::Uninitialized);
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1
        || length != size_t(keyByteCount))
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    return raw;
}

} // namespace curve25519
