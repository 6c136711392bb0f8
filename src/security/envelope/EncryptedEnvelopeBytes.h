#pragma once

#include "security/envelope/EncryptedEnvelopePayload.h"

#include <QByteArray>

// An envelope's wire fields as the text they are written with (ASCII), for the writers that
// put a sealed message together as bytes: a long payload's ciphertext is then never turned
// into a QString and back.
struct EncryptedEnvelopeBytes {
    QByteArray algorithm;
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;

    static EncryptedEnvelopeBytes of(const EncryptedEnvelopePayload& payload);
    EncryptedEnvelopePayload payload() const;
};
