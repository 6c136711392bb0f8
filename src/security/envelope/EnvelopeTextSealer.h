#pragma once

#include "platform/crypto/AESGCM.h"
#include "security/envelope/EnvelopeMetadata.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

class QThreadPool;
class RecycledBuffers;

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

    // The text of a plaintext given whole, as its parts in order, written side by side: the
    // cipher runs over the parts one after the other (its tag covers them in order; each part
    // goes back to `scratch` once it is encrypted), and the ciphertext's base64url is written in
    // parts on `helpers`, each straight into its own place in the text. Byte for byte what
    // feeding the same parts to one sealer writes. Throws as the sealer does.
    static QByteArray sealParts(const EnvelopeMetadata& metadata, const QByteArray& key,
                                std::vector<QByteArray> plaintext, QThreadPool& helpers, RecycledBuffers& scratch);
    static QByteArray sealParts(const EnvelopeMetadata& metadata, const QByteArray& key,
                                std::vector<QByteArray> plaintext, QThreadPool& helpers, RecycledBuffers& scratch,
                                const QByteArray& nonce);

    // Throws the cipher's CryptoError.
    void append(QByteArrayView plaintext);
    // The whole text; the sealer takes nothing more. Throws the cipher's CryptoError.
    QByteArray finish();

private:
    static void appendTextHead(const QByteArray& nonce, QByteArray& text);
    static void appendTextTail(const QByteArray& tag, QByteArray& text);

    AESGCM::Encryption m_encryption;
    QByteArray m_text;
    // The ciphertext not yet encoded: the last one or two bytes of a piece wait for the next
    // piece's, so that only the text's end has a partial group.
    QByteArray m_pending;
};
