#pragma once

#include <QByteArray>

// An Ed25519 verification key (RFC 8032), held as its 32 raw bytes. Any thread.
class Ed25519PublicKey {
public:
    // Throws CryptoError::incorrectKeySize unless the bytes are a 32-byte public key.
    static Ed25519PublicKey fromRawRepresentation(const QByteArray& raw);

    const QByteArray& rawRepresentation() const { return m_raw; }
    // True only when the signature is a valid 64-byte Ed25519 signature of the message by
    // this key; any malformed input is simply not valid.
    bool isValidSignature(const QByteArray& signature, const QByteArray& message) const;

    bool operator==(const Ed25519PublicKey&) const = default;

private:
    explicit Ed25519PublicKey(QByteArray raw) : m_raw(std::move(raw)) {}
    QByteArray m_raw;
};
