#pragma once

#include "platform/store/RecordType.h"

#include <QDateTime>
#include <QString>

// One stored realtime event, kept so that reconnecting subscribers can be replayed what they
// missed. Made from the event's stamp (id, sequence, protocol version, time), its type and its
// payload text.
struct AgentRealtimeEventRecord {
    QString eventID; // key: "evt_" and a lower-case UUID
    qint64 eventSequence = 0;
    QString eventType;
    QString payloadJSON;
    QDateTime createdAt;
    QString protocolVersion;

    AgentRealtimeEventRecord() = default;
    // The stamp's sequence is unsigned; a value of 2^63 or more has no stored form and is
    // kept as the largest one (2^63 - 1), so stored events still sort after all earlier ones.
    AgentRealtimeEventRecord(QString eventID, quint64 sequence, QString protocolVersion, QDateTime createdAt,
                             QString eventType, QString payloadJSON);

    static qint64 storedSequence(quint64 sequence);
    static const RecordType<AgentRealtimeEventRecord>& recordType();
};
