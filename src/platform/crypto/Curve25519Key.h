#pragma once

// Shared plumbing of the two Curve25519 private key types. Only platform/ sources include it.

#include "platform/crypto/OpenSSLHandles.h"

#include <QByteArray>

namespace curve25519 {

inline constexpr int keyByteCount = 32;

// The private key of the given type (EVP_PKEY_ED25519 or EVP_PKEY_X25519) made of its 32 raw
// bytes. Any other length is refused with CryptoError::incorrectKeySize.
openssl::PKey privateKeyFromRaw(int type, const QByteArray& raw);
// A fresh private key of the given type from OpenSSL's random generator, as its 32 raw bytes.
QByteArray generateRaw(int type);
// The 32-byte raw public key of a private key.
QByteArray rawPublicKey(EVP_PKEY* key);

} // namespace curve25519
