#pragma once

#include "platform/crypto/Ed25519PublicKey.h"

#include <QByteArray>
#include <QString>

#include <optional>

// How the pairing routes read the phone's byte fields. Pure functions; any thread.

// Keys, challenges and signatures arrive as base64url, padded or not, or as standard base64:
// the envelope's rule for its byte fields.
std::optional<QByteArray> decodePairingBytes(const QString& text);

// The phone's signing key from the text its pairing request stored; absent when the text does
// not decode or the bytes are not a raw 32-byte key.
std::optional<Ed25519PublicKey> pairingSigningKey(const QString& storedText);
