#pragma once

#include "security/AgentPublicIdentity.h"

#include <QDateTime>
#include <QString>

// The signed invite a phone scans from the QR code.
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
};
