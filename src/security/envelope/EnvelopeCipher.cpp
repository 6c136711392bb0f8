/*
 * Seals and opens envelopes with AES-GCM, binding the metadata's bytes to the ciphertext. Both
 * seal() overloads and the sealToBytes() without a nonce end in the sealToBytes() that takes one,
 * where the encryption and the base64url encoding happen. open() goes the other way: it checks the
 * algorithm, decodes the three fields, checks the sizes and only then decrypts.
 */
#include "security/envelope/EnvelopeCipher.h"

#include "platform/crypto/AESGCM.h"
#include "platform/crypto/Base64URL.h"
#include "platform/crypto/CryptoError.h"
#include "platform/crypto/SecureRandom.h"
#include "security/envelope/EnvelopeCryptoError.h"

namespace EnvelopeCipher {

namespace {

// As it never returns, open() can end in its catch block without a return value.
[[noreturn]] void fail(EnvelopeCryptoError::Kind kind)
{
    throw EnvelopeCryptoError(kind);
}

} // namespace

EncryptedEnvelopePayload seal(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    return sealToBytes(plaintext, metadata, key).payload();
}

EncryptedEnvelopePayload seal(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key,
                              const QByteArray& nonce)
{
    return sealToBytes(plaintext, metadata, key, nonce).payload();
}

EncryptedEnvelopeBytes sealToBytes(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    // Drawn anew for each call, since AES-GCM loses its protection when a nonce repeats under the
    // same key.
    return sealToBytes(plaintext, metadata, key, secureRandomBytes(AESGCM::nonceByteCount));
}

EncryptedEnvelopeBytes sealToBytes(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key,
                                   const QByteArray& nonce)
{
    const QByteArray additionalData = metadata.authenticatedData();
    // Only a lower bound: a longer nonce passes this check and goes to the cipher whole.
    if (nonce.size() < AESGCM::nonceByteCount)
        fail(EnvelopeCryptoError::Kind::invalidNonce);
    // A key of the wrong length is refused by the cipher (CryptoError), never padded or cut.
    const AESGCM::SealedBox box = AESGCM::seal(key, nonce, plaintext, additionalData);
    return EncryptedEnvelopeBytes{EncryptedEnvelopePayload::algorithmName.toUtf8(), base64URLEncodedBytes(nonce),
                                  base64URLEncodedBytes(box.ciphertext), base64URLEncodedBytes(box.tag)};
}

QByteArray open(const EncryptedEnvelopePayload& payload, const EnvelopeMetadata& metadata, const QByteArray& key)
{
    if (payload.algorithm != EncryptedEnvelopePayload::algorithmName)
        fail(EnvelopeCryptoError::Kind::invalidBase64);
    const auto nonce = EncryptedEnvelopePayload::decodeField(payload.nonce);
    const auto ciphertext = nonce ? EncryptedEnvelopePayload::decodeField(payload.ciphertext) : std::nullopt;
    // Each field is decoded only if the one before it succeeded, so a present tag means all three
    // are present and can be dereferenced below.
    const auto tag = ciphertext ? EncryptedEnvelopePayload::decodeField(payload.tag) : std::nullopt;
    if (!tag)
        fail(EnvelopeCryptoError::Kind::invalidBase64);
    if (nonce->size() < AESGCM::nonceByteCount)
        fail(EnvelopeCryptoError::Kind::invalidNonce);
    const QByteArray additionalData = metadata.authenticatedData();

    // A stored device key that is not 32 bytes can open nothing; it is refused like a wrong key.
    if (key.size() != AESGCM::keyByteCount || tag->size() != AESGCM::tagByteCount)
        fail(EnvelopeCryptoError::Kind::authenticationFailed);
    try {
        return AESGCM::open(key, *nonce, *ciphertext, *tag, additionalData);
    } catch (const CryptoError&) {
        // Replaces the cipher's own error, so a wrong key, altered data and differing metadata
        // look the same to the caller.
        fail(EnvelopeCryptoError::Kind::authenticationFailed);
    }
}

} // namespace EnvelopeCipher
