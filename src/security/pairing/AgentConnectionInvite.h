#pragma once

#include "security/identity/AgentPublicIdentity.h"
#include "security/pairing/AgentConnectionInviteUnsigned.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

class Ed25519PrivateKey;

// The signed invite a phone scans from the QR code: the ten fields of the unsigned invite and
// the Agent's Ed25519 signature over its signing bytes, in base64url without padding. Its JSON
// is written like the signing bytes, with "signature" sorted in between "protocolVersion" and
// "type".
struct AgentConnectionInvite {
    QString type;
    QString agentId;
    QString agentName;
    QString agentVersion;
    QString protocolVersion;
    QString baseUrl;
    AgentPublicIdentity identity;
    QString nonce;
    QDateTime expiresAt;
    bool accessSecretRequired = false;
    QString signature;

    bool operator==(const AgentConnectionInvite&) const = default;

    // The invite with the 64-byte signature of the unsigned invite's signing bytes.
    static AgentConnectionInvite sign(const AgentConnectionInviteUnsigned& invite, const Ed25519PrivateKey& signingKey);

    // The ten signed fields, from which the signing bytes are rebuilt.
    AgentConnectionInviteUnsigned unsignedInvite() const;

    QJsonObject toJSON() const;
    // Every key is required with its JSON type; other keys are ignored. Throws JSONDecodeError.
    static AgentConnectionInvite fromJSON(const QJsonValue& json);

    // "ostrel://connect?payload=" followed by the invite's JSON in base64url without padding.
    QString urlString() const;
};
