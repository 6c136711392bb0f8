/*
 * Converts an envelope's four fields between QString and UTF-8 bytes in both directions, field by
 * field, without checking or decoding the base64url text in them.
 */
#include "security/envelope/EncryptedEnvelopeBytes.h"

EncryptedEnvelopeBytes EncryptedEnvelopeBytes::of(const EncryptedEnvelopePayload& payload)
{
    return EncryptedEnvelopeBytes{payload.algorithm.toUtf8(), payload.nonce.toUtf8(), payload.ciphertext.toUtf8(),
                                  payload.tag.toUtf8()};
}

EncryptedEnvelopePayload EncryptedEnvelopeBytes::payload() const
{
    return EncryptedEnvelopePayload{QString::fromUtf8(algorithm), QString::fromUtf8(nonce),
                                    QString::fromUtf8(ciphertext), QString::fromUtf8(tag)};
}
