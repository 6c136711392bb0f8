#pragma once

#include <QByteArray>

// AES-256-GCM with a 128-bit tag. Any thread.
namespace AESGCM {

inline constexpr int keyByteCount = 32;
inline constexpr int nonceByteCount = 12; // what sealing draws; opening accepts 12 or more
inline constexpr int tagByteCount = 16;

struct SealedBox {
    QByteArray ciphertext; // as long as the plaintext
    QByteArray tag;        // 16 bytes
};

// Encrypts the plaintext and authenticates it together with the additional data. The key must
// be exactly 32 bytes (CryptoError::incorrectKeySize) and the nonce at least 12 bytes
// (CryptoError::incorrectParameterSize); a shorter key is never padded or read past its end.
SealedBox seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
               const QByteArray& additionalData);

// The plaintext, when the tag verifies for this key, nonce, ciphertext and additional data.
// Throws CryptoError: incorrectKeySize, incorrectParameterSize (nonce under 12 bytes or a tag
// that is not 16 bytes) or authenticationFailure.
QByteArray open(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                const QByteArray& tag, const QByteArray& additionalData);

} // namespace AESGCM
