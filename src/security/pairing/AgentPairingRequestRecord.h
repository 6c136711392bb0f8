#pragma once

#include "platform/store/RecordType.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The stored form of one pairing request. One that ended keeps its final status and short code,
// its texts cut short, until the pairing store deletes it. The status is kept as text so that a text no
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
    // The source the client's share is counted by (its address without the port, or the /64 of
    // an IPv6 one); absent in records stored before it was kept.
    std::optional<QString> sourceAddress;

    static const RecordType<AgentPairingRequestRecord>& recordType();
};
