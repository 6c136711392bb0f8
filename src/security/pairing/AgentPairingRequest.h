#pragma once

#include "security/pairing/AgentPairingRequestRecord.h"
#include "security/pairing/AgentPairingStatus.h"

#include <QDateTime>
#include <QString>

// What every part of the Agent handles of a pairing request; only the pairing store sees the
// record. A plain value: any thread.
struct AgentPairingRequest {
    QString id;
    QString deviceName;
    QString platform;
    QString appVersion;
    QString deviceSigningPublicKey;
    QString deviceKeyAgreementPublicKey;
    QString clientChallenge;
    QString shortCode;
    AgentPairingStatus status = AgentPairingStatus::pending;
    QDateTime createdAt;
    QDateTime expiresAt;

    // Field for field; a stored status text that is no status reads as expired, so such a
    // request can never be approved, cancelled or completed.
    static AgentPairingRequest fromRecord(const AgentPairingRequestRecord& record);
    // Every field, the status as its raw text.
    AgentPairingRequestRecord toRecord() const;

    friend bool operator==(const AgentPairingRequest&, const AgentPairingRequest&) = default;
};
