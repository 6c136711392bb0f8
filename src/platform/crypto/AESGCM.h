#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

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

// The same sealing fed piece by piece, for a long plaintext that is made and written out in
// pieces, so that each byte is passed over once and no piece is held twice. Each piece's
// ciphertext is as long as the piece; the tag comes last. The constructor checks the key and
// the nonce as seal() does. One thread at a time.
class Encryption {
public:
    // Throws CryptoError.
    Encryption(const QByteArray& key, const QByteArray& nonce, const QByteArray& additionalData);
    ~Encryption();
    Encryption(const Encryption&) = delete;
    Encryption& operator=(const Encryption&) = delete;

    // Writes the piece's ciphertext, plaintext.size() bytes, at `ciphertext`. Throws CryptoError.
    void update(QByteArrayView plaintext, char* ciphertext);
    // The 16-byte tag over every piece; nothing may be fed after it. Throws CryptoError.
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The plaintext, when the tag verifies for this key, nonce, ciphertext and additional data.
// Throws CryptoError: incorrectKeySize, incorrectParameterSize (nonce under 12 bytes or a tag
// that is not 16 bytes) or authenticationFailure.
QByteArray open(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                const QByteArray& tag, const QByteArray& additionalData);

} // namespace AESGCM
