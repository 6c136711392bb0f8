/*
 * Verifies Ed25519 signatures against a key held as raw bytes. The factory and the verification
 * both build the OpenSSL key through publicKeyFromRaw; when that fails, the factory throws while
 * isValidSignature answers false.
 */
#include "platform/crypto/Ed25519PublicKey.h"

#include "platform/crypto/CryptoError.h"
#include "platform/crypto/Curve25519Key.h"

namespace {

openssl::PKey publicKeyFromRaw(const QByteArray& raw)
{
    // An empty handle stands for a wrong length as well as for a refusal by OpenSSL.
    if (raw.size() != curve25519::keyByteCount)
        return {};
    return openssl::PKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.constData()), size_t(raw.size())));
}

} // namespace

Ed25519PublicKey Ed25519PublicKey::fromRawRepresentation(const QByteArray& raw)
{
    // Only the success of this build counts; the key object is discarded at once.
    if (!publicKeyFromRaw(raw))
        throw CryptoError(CryptoError::Kind::incorrectKeySize);
    return Ed25519PublicKey(raw);
}

bool Ed25519PublicKey::isValidSignature(const QByteArray& signature, const QByteArray& message) const
{
    if (signature.size() != 64)
        return false;
    openssl::PKey key = publicKeyFromRaw(m_raw);
    openssl::MDCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The call can return 0 or a negative value on failure, so the result is compared with 1 and
    // not used as a truth value.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
        == 1;
}
