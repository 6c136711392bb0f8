#pragma once

#include "platform/store/RecordType.h"

#include <QString>

// The envelope sequence numbers already seen from one paired device, as a JSON array of
// unsigned 64-bit numbers. The pairing store decides what the array holds.
struct AgentEnvelopeReplayRecord {
    QString deviceID; // key
    QString sequencesJSON = QStringLiteral("[]");

    AgentEnvelopeReplayRecord() = default;
    AgentEnvelopeReplayRecord(QString deviceID, QString sequencesJSON)
        : deviceID(std::move(deviceID)), sequencesJSON(std::move(sequencesJSON))
    {
    }

    static const RecordType<AgentEnvelopeReplayRecord>& recordType();
};
