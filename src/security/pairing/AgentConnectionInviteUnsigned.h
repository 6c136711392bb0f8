#pragma once

#include "security/identity/AgentPublicIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The ten facts of a connection invite, before signing. Its signing bytes are its JSON written
// with sorted keys at every level, compact, "/" escaped as "\/", and the expiry as whole-second
// ISO 8601 UTC text: "accessSecretRequired", "agentId", "agentName", "agentVersion", "baseUrl",
// "expiresAt", "identity" ("agentId", "fingerprint", "keyAgreementPublicKey",
// "signingPublicKey"), "nonce", "protocolVersion", "type". A phone rebuilds exactly these bytes
// from a received invite to check its signature.
struct AgentConnectionInviteUnsigned {
    static inline const QString inviteType = QStringLiteral("ostrel.agent.invite.v1");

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

    // Every field compared, the expiry by its exact instant.
    bool operator==(const AgentConnectionInviteUnsigned&) const = default;

    QJsonObject toJSON() const;
    QByteArray signingBytes() const;
    // Every key is required with its JSON type (the expiry as strict ISO 8601 text); other keys
    // are ignored. Throws JSONDecodeError.
    static AgentConnectionInviteUnsigned fromJSON(const QJsonValue& json);
};
