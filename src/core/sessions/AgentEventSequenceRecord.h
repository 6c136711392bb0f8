#pragma once

#include "platform/store/RecordType.h"

#include <QString>

// A named counter of the realtime hub; the hub keeps one, "global", holding the last sequence
// number it handed out.
struct AgentEventSequenceRecord {
    QString id; // key
    qint64 nextSequence = 0;

    AgentEventSequenceRecord() = default;
    AgentEventSequenceRecord(QString id, qint64 nextSequence) : id(std::move(id)), nextSequence(nextSequence) {}

    static const RecordType<AgentEventSequenceRecord>& recordType();
};
