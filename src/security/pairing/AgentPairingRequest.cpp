/*
 * Copies a pairing request out of its stored record and back by position, so each list must follow
 * the field order of the struct it fills.
 */
#include "security/pairing/AgentPairingRequest.h"

AgentPairingRequest AgentPairingRequest::fromRecord(const AgentPairingRequestRecord& record)
{
    return AgentPairingRequest{
        record.id,
        record.deviceName,
        record.platform,
        record.appVersion,
        record.deviceSigningPublicKey,
        record.deviceKeyAgreementPublicKey,
        record.clientChallenge,
        record.shortCode,
        pairingStatusFromRawValue(record.statusRawValue).value_or(AgentPairingStatus::expired),
        record.createdAt,
        record.expiresAt,
    };
}

AgentPairingRequestRecord AgentPairingRequest::toRecord() const
{
    // The record's last field is left empty, and fromRecord() does not read it, so its value does
    // not survive a round trip.
    return AgentPairingRequestRecord{
        id,
        deviceName,
        platform,
        appVersion,
        deviceSigningPublicKey,
        deviceKeyAgreementPublicKey,
        clientChallenge,
        shortCode,
        rawValue(status),
        createdAt,
        expiresAt,
        std::nullopt,
    };
}
