/*
 * Makes Ed25519 keys and signs with them. generate() draws raw bytes and passes them on to
 * fromRawRepresentation, which derives the public half from the seed, so the two belong together.
 * The object keeps bytes rather than an OpenSSL key, and signature() rebuilds that key on each
 * call.
 */
#include "platform/crypto/Ed25519PrivateKey.h"

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Curve25519Key.h"

Ed25519PrivateKey Ed25519PrivateKey::generate()
{
    return fromRawRepresentation(curve25519::generateRaw(EVP_PKEY_ED25519));
}

Ed25519PrivateKey Ed25519PrivateKey::fromRawRepresentation(const QByteArray& raw)
{
    openssl::PKey key = curve25519::privateKeyFromRaw(EVP_PKEY_ED25519, raw);
    return Ed25519PrivateKey(raw, curve25519::rawPublicKey(key.get()));
}

QByteArray Ed25519PrivateKey::signature(const QByteArray& message) const
{
    openssl::PKey key = curve25519::privateKeyFromRaw(EVP_PKEY_ED25519, m_raw);
    openssl::MDCtx ctx(EVP_MD_CTX_new());
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = size_t(signature.size());
    // The digest argument is null because Ed25519 does its own hashing, and the message is signed
    // in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
            != 1
        || length != 64)
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    return signature;
}
