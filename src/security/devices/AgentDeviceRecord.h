#pragma once

#include "platform/store/RecordType.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The stored form of one paired device. Revoking keeps the record; only the status changes.
// The refresh token itself is never stored, only its SHA-256 in lower-case hexadecimal.
struct AgentDeviceRecord {
    QString id; // key: the device id handed to the phone
    QString name;
    QString platform;
    QString signingPublicKey;
    QString keyAgreementPublicKey;
    QString statusRawValue;
    QDateTime pairedAt;
    std::optional<QDateTime> lastSeenAt;
    QString refreshTokenHash;

    static const RecordType<AgentDeviceRecord>& recordType();
};
