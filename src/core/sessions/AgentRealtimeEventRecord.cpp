#include "core/sessions/AgentRealtimeEventRecord.h"

#include <limits>

AgentRealtimeEventRecord::AgentRealtimeEventRecord(QString eventID, quint64 sequence, QString protocolVersion,
                                                   QDateTime createdAt, QString eventType, QString payloadJSON)
    : eventID(std::move(eventID)),
      eventSequence(storedSequence(sequence)),
      eventType(std::move(eventType)),
      payloadJSON(std::move(payloadJSON)),
      createdAt(std::move(createdAt)),
      protocolVersion(std::move(protocolVersion))
{
}

qint64 AgentRealtimeEventRecord::storedSequence(quint64 sequence)
{
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    return qint64(sequence > largest ? largest : sequence);
}

qint64 AgentRealtimeEventRecord::storedBytes() const
{
    return payloadJSON.toUtf8().size() + (text ? text->size() : 0);
}

const RecordType<AgentRealtimeEventRecord>& AgentRealtimeEventRecord::recordType()
{
    using Type = RecordType<AgentRealtimeEventRecord>;
    static const Type type(QStringLiteral("AgentRealtimeEventRecord"),
                           {
                               Type::key("eventID", &AgentRealtimeEventRecord::eventID),
                               Type::column("eventSequence", &AgentRealtimeEventRecord::eventSequence),
                               Type::column("eventType", &AgentRealtimeEventRecord::eventType),
                               Type::column("payloadJSON", &AgentRealtimeEventRecord::payloadJSON),
                               Type::column("createdAt", &AgentRealtimeEventRecord::createdAt),
                               Type::column("protocolVersion", &AgentRealtimeEventRecord::protocolVersion),
                               Type::column("textID", &AgentRealtimeEventRecord::textID),
                               Type::column("textOffset", &AgentRealtimeEventRecord::textOffset),
                               Type::column("textLength", &AgentRealtimeEventRecord::textLength),
                               Type::column("text", &AgentRealtimeEventRecord::text),
                               Type::column("apartKey", &AgentRealtimeEventRecord::apartKey),
                               // Added later: a store written before gets the column when it
                               // opens, its rows without a key.
                               Type::column("stateKey", &AgentRealtimeEventRecord::stateKey),
                               Type::column("sessionKey", &AgentRealtimeEventRecord::sessionKey),
                           },
                           // A replay finds the text of a streamed reply by its id; replays go by
                           // the number; a new state of something kept apart finds the one it
                           // replaces by its key, the cut back to the newest events of each
                           // share goes by the share and the number, and a session stream's
                           // replay by the session and the number.
                           {{QStringLiteral("textID")},
                            {QStringLiteral("eventSequence")},
                            {QStringLiteral("apartKey"), QStringLiteral("eventSequence")},
                            {QStringLiteral("sessionKey"), QStringLiteral("eventSequence")}});
    return type;
}
