#pragma once

#include <QString>

// The public part of the Agent's identity, as phones see it.
struct AgentPublicIdentity {
    QString agentId;
    QString signingPublicKey;      // base64url, no padding
    QString keyAgreementPublicKey; // base64url, no padding
    QString fingerprint;

    bool operator==(const AgentPublicIdentity&) const = default;
};
