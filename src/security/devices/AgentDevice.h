#pragma once

#include "security/devices/AgentDeviceRecord.h"
#include "security/devices/AgentDeviceStatus.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What every part of the Agent handles of a paired device; only the pairing store sees the
// record. A plain value: any thread.
struct AgentDevice {
    QString id;
    QString name;
    QString platform;
    QString signingPublicKey;
    QString keyAgreementPublicKey;
    AgentDeviceStatus status = AgentDeviceStatus::active;
    QDateTime pairedAt;
    std::optional<QDateTime> lastSeenAt;
    QString refreshTokenHash;

    // Field for field; only the exact text "active" is active, every other stored text is
    // revoked, so a damaged record can never authenticate.
    static AgentDevice fromRecord(const AgentDeviceRecord& record);
    // Every field, the status as its raw text.
    AgentDeviceRecord toRecord() const;

    friend bool operator==(const AgentDevice&, const AgentDevice&) = default;
};
