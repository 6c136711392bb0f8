#pragma once

#include <QByteArray>

// An X25519 key-agreement key (RFC 7748), held as its 32 raw bytes. Immutable. Any thread.
class X25519PrivateKey {
public:
    // A new key from the system's secure random source.
    static X25519PrivateKey generate();
    // The key made of these bytes; throws CryptoError::incorrectKeySize unless exactly 32.
    static X25519PrivateKey fromRawRepresentation(const QByteArray& raw);

    const QByteArray& rawRepresentation() const { return m_raw; }
    // The 32-byte raw public key.
    const QByteArray& publicKey() const { return m_publicKey; }
    // The 32-byte shared secret with a peer's raw public key. Throws
    // CryptoError::incorrectKeySize for a peer key that is not 32 bytes, and
    // CryptoError::underlyingFailure for a peer key of small order (an all-zero secret).
    QByteArray sharedSecret(const QByteArray& peerPublicKey) const;

    bool operator==(const X25519PrivateKey&) const = default;

private:
    X25519PrivateKey(QByteArray raw, QByteArray publicKey)
        : m_raw(std::move(raw)), m_publicKey(std::move(publicKey)) {}

    QByteArray m_raw;
    QByteArray m_publicKey;
};
