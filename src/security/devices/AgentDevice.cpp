/*
 * Copies a device to and from its stored record, changing only the status between text and enum.
 * The trip is not always lossless: a record holding "Active" is read as revoked, and toRecord()
 * then writes "revoked".
 */
#include "security/devices/AgentDevice.h"

AgentDevice AgentDevice::fromRecord(const AgentDeviceRecord& record)
{
    return AgentDevice{
        record.id,
        record.name,
        record.platform,
        record.signingPublicKey,
        record.keyAgreementPublicKey,
        record.statusRawValue == QLatin1String("active") ? AgentDeviceStatus::active : AgentDeviceStatus::revoked,
        record.pairedAt,
        record.lastSeenAt,
        record.refreshTokenHash,
    };
}

AgentDeviceRecord AgentDevice::toRecord() const
{
    return AgentDeviceRecord{
        id, name, platform, signingPublicKey, keyAgreementPublicKey, rawValue(status), pairedAt, lastSeenAt,
        refreshTokenHash,
    };
}
