#pragma once

#include "platform/store/RecordType.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// One stored realtime event, kept so that reconnecting subscribers can be replayed what they
// missed. Made from the event's stamp (id, sequence, protocol version, time), its type and its
// payload text.
//
// A payload carrying a text that grows from one event to the next (a reply streamed into a
// message, which every event sends whole) is kept without that text, so that the log grows
// with the text and not with its square: `payloadJSON` holds the payload with the string's
// contents cut out at byte `textOffset` of its UTF-8 form, and the cut-out bytes are the first
// `textLength` bytes of the text `textID`. The newest logged event of that text holds the whole
// of it in `text` (see AgentRealtimeEventLog).
//
// An event kept apart (the newest state of something anyone may cause, such as a pairing
// request) names that thing in `apartKey`; the log keeps one such event per key, and those
// events a share of their own.
//
// A replay that gives only the newest state of each thing (a message, the completion of an item)
// finds what an event is a state of in `stateKey`, written when the event is logged, so that it
// never reads a long payload to find it: the thing's key, or "" when the event is the state of
// nothing. A record logged before the field existed has none, and is keyed by its payload.
//
// A session's event names its session in `sessionKey`, so that a session stream's replay reads
// that session's events only, however many other sessions logged since. A record logged before
// the field existed, or an event of no session, has none.
struct AgentRealtimeEventRecord {
    QString eventID; // key: "evt_" and a lower-case UUID
    qint64 eventSequence = 0;
    QString eventType;
    QString payloadJSON;
    QDateTime createdAt;
    QString protocolVersion;
    std::optional<QString> textID;
    std::optional<qint64> textOffset;
    std::optional<qint64> textLength;
    std::optional<QByteArray> text;
    std::optional<QString> apartKey;
    std::optional<QString> stateKey;
    std::optional<QString> sessionKey;

    AgentRealtimeEventRecord() = default;
    // The stamp's sequence is unsigned; a value of 2^63 or more has no stored form and is
    // kept as the largest one (2^63 - 1), so stored events still sort after all earlier ones.
    AgentRealtimeEventRecord(QString eventID, quint64 sequence, QString protocolVersion, QDateTime createdAt,
                             QString eventType, QString payloadJSON);

    static qint64 storedSequence(quint64 sequence);
    // The bytes the record holds: its payload as UTF-8 and the growing text it carries.
    qint64 storedBytes() const;
    static const RecordType<AgentRealtimeEventRecord>& recordType();
};
