#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The public part of the Agent's identity, as phones see it. Its JSON object has the keys
// "agentId", "signingPublicKey", "keyAgreementPublicKey" and "fingerprint".
struct AgentPublicIdentity {
    QString agentId;
    QString signingPublicKey;      // the 32-byte raw Ed25519 public key, base64url, no padding
    QString keyAgreementPublicKey; // the 32-byte raw X25519 public key, base64url, no padding
    QString fingerprint;           // SHA-256 of the raw signing public key, 64 lower-case hex digits

    bool operator==(const AgentPublicIdentity&) const = default;

    QJsonObject toJSON() const;
    // All four keys are required, each with a text value; other keys are ignored. Throws
    // JSONDecodeError.
    static AgentPublicIdentity fromJSON(const QJsonValue& json);
};
