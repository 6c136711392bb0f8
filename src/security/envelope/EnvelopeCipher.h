#pragma once

#include "security/envelope/EncryptedEnvelopeBytes.h"
#include "security/envelope/EncryptedEnvelopePayload.h"
#include "security/envelope/EnvelopeMetadata.h"

#include <QByteArray>

// AES-256-GCM envelopes under a device's key, with the metadata's JSON text as authenticated
// data. The plaintext bytes are the caller's: what it wraps in them (a JSON string of base64
// for what the Agent sends, an object with "body" for what it receives) is decided there.
// Pure functions apart from drawing the nonce; any thread.
namespace EnvelopeCipher {

// Seals under a fresh random 12-byte nonce. Throws EnvelopeCryptoError (encodingFailed) or the
// cipher's own CryptoError, among them incorrectKeySize for a key that is not exactly 32 bytes.
EncryptedEnvelopePayload seal(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key);
// The same with a given nonce, which must be at least 12 bytes (invalidNonce).
EncryptedEnvelopePayload seal(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key,
                              const QByteArray& nonce);

// The same fields as the text they are written with.
EncryptedEnvelopeBytes sealToBytes(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key);
EncryptedEnvelopeBytes sealToBytes(const QByteArray& plaintext, const EnvelopeMetadata& metadata, const QByteArray& key,
                                   const QByteArray& nonce);

// The plaintext of an envelope, authenticated against the metadata the receiver rebuilt.
// Throws EnvelopeCryptoError: invalidBase64 for an algorithm other than "A256GCM" or an
// undecodable field, invalidNonce for a nonce under 12 bytes, authenticationFailed for a key
// that is not exactly 32 bytes, a tag that is not 16 bytes, or any data that does not verify.
QByteArray open(const EncryptedEnvelopePayload& payload, const EnvelopeMetadata& metadata, const QByteArray& key);

} // namespace EnvelopeCipher
