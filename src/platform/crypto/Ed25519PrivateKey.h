#pragma once

#include <QByteArray>

// An Ed25519 signing key (RFC 8032), held as its 32-byte seed. Immutable; copies are
// independent values. Any thread.
class Ed25519PrivateKey {
public:
    // A new key from the system's secure random source.
    static Ed25519PrivateKey generate();
    // The key whose seed is these bytes; throws CryptoError::incorrectKeySize unless exactly 32.
    static Ed25519PrivateKey fromRawRepresentation(const QByteArray& raw);

    // The 32-byte seed, as it is stored.
    const QByteArray& rawRepresentation() const { return m_raw; }
    // The 32-byte raw public key.
    const QByteArray& publicKey() const { return m_publicKey; }
    // The 64-byte signature of the message (pure Ed25519, no prehash).
    QByteArray signature(const QByteArray& message) const;

    bool operator==(const Ed25519PrivateKey&) const = default;

private:
    Ed25519PrivateKey(QByteArray raw, QByteArray publicKey)
        : m_raw(std::move(raw)), m_publicKey(std::move(publicKey)) {}

    QByteArray m_raw;
    QByteArray m_publicKey;
};
