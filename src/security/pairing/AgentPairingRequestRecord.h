#pragma once

#include "platform/store/RecordType.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The stored form of one pairing request. Records are never deleted: each keeps its final
// status, short code and client challenge. The status is kept as text so that a text no
// status matches survives a round trip (it reads as expired).
struct AgentPairingRequestRecord {
    QString id; // key: "pair_" and a lower-case UUID
    QString deviceName;
    QString platform;
    QString appVersion;
    QString deviceSigningPublicKey; // identifies the phone across its requests
    QString deviceKeyAgreementPublicKey;
    QString clientChallenge;
    QString shortCode; // six decimal digits, leading zeros kept
    QString statusRawValue;
    QDateTime createdAt;
    QDateTime expiresAt;
    // The address (without port) of the client that sent it; absent in records stored before
    // it was kept.
    std::optional<QString> sourceAddress;

    static const RecordType<AgentPairingRequestRecord>& recordType();
};
