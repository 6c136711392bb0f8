/*
 * Makes X25519 keys and computes the secret shared with a peer. Creation goes through
 * fromRawRepresentation, which checks the length and derives the public key. Only raw bytes are
 * kept, so sharedSecret() builds both OpenSSL keys anew on each call: its own from m_raw and the
 * peer's from the argument.
 */
#include "platform/crypto/X25519PrivateKey.h"

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Curve25519Key.h"

X25519PrivateKey X25519PrivateKey::generate()
{
    return fromRawRepresentation(curve25519::generateRaw(EVP_PKEY_X25519));
}

X25519PrivateKey X25519PrivateKey::fromRawRepresentation(const QByteArray& raw)
{
    openssl::PKey key = curve25519::privateKeyFromRaw(EVP_PKEY_X25519, raw);
    return X25519PrivateKey(raw, curve25519::rawPublicKey(key.get()));
}

QByteArray X25519PrivateKey::sharedSecret(const QByteArray& peerPublicKey) const
{
    if (peerPublicKey.size() != curve25519::keyByteCount)
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    openssl::PKey key = curve25519::privateKeyFromRaw(EVP_PKEY_X25519, m_raw);
    openssl::PKey peer(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(peerPublicKey.constData()),
        size_t(peerPublicKey.size())));
    if (!peer)
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    // The context is bound to the private key; the peer key can be set only after the derivation
    // is initialised.
    openssl::PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    QByteArray secret(curve25519::keyByteCount, Qt::Uninitialized);
    // Tells the derive call how much room there is, and afterwards holds the size of the secret.
    size_t length = size_t(secret.size());
    // OpenSSL refuses the derivation when the result is all zeros (a small-order peer key).
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1
        || length != size_t(curve25519::keyByteCount))
        throw CryptoError(CryptoError::Kind::underlyingFailure);
    // This is the raw X25519 result, with no key derivation applied to it.
    return secret;
}
