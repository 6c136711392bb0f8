/*
 * Reads pairing byte fields with the envelope's field decoder and builds the signing key from
 * stored text, turning the key constructor's exceptions into an absent result.
 */
#include "api/pairing/PairingKeys.h"

#include "security/envelope/EncryptedEnvelopePayload.h"

std::optional<QByteArray> decodePairingBytes(const QString& text)
{
    return EncryptedEnvelopePayload::decodeField(text);
}

std::optional<Ed25519PublicKey> pairingSigningKey(const QString& storedText)
{
    const std::optional<QByteArray> bytes = decodePairingBytes(storedText);
    if (!bytes)
        return std::nullopt;
    try {
        return Ed25519PublicKey::fromRawRepresentation(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
