#pragma once

#include "platform/crypto/AESGCM.h"
#include "security/envelope/EnvelopeMetadata.h"

#include <QByteArray>
#include <QByteArrayView>

// An envelope written as its wire text while its plaintext is fed in pieces: each piece is
// encrypted and its ciphertext encoded straight into the text, so that a long payload is passed
// over once per step, never held as plaintext, ciphertext and text at once, and never turned
// into a QString. The text is byte for byte what EncryptedEnvelopePayload::toJSONText() writes
// for the same seal: {"algorithm":"A256GCM","nonce":…,"ciphertext":…,"tag":…}, the byte fields
// in base64url without padding (which needs no JSON escape). Any thread; one at a time.
class EnvelopeTextSealer {
public:
    // Under a fresh random 12-byte nonce. `plaintextBytes` is about how long the plaintext will
    // be, to size the text once; more or less is no error. Throws as EnvelopeCipher::sealToBytes.
    EnvelopeTextSealer(const EnvelopeMetadata& metadata, const QByteArray& key, qsizetype plaintextBytes);
    // The same with a given nonce, which must be at least 12 bytes (invalidNonce).
    EnvelopeTextSealer(const EnvelopeMetadata& metadata, const QByteArray& key, qsizetype plaintextBytes,
                       const QByteArray& nonce);

    // Throws the cipher's CryptoError.
    void append(QByteArrayView plaintext);
    // The whole text; the sealer takes nothing more. Throws the cipher's CryptoError.
    QByteArray finish();

private:
    AESGCM::Encryption m_encryption;
    QByteArray m_text;
    // The ciphertext not yet encoded: the last one or two bytes of a piece wait for the next
    // piece's, so that only the text's end has a partial group.
    QByteArray m_pending;
};
