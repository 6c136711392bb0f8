/*
 * Makes the stamp of a realtime event and carries it to and from JSON. The caller of make()
 * supplies the number, so keeping numbers unique and in order is the caller's part; toJSON() and
 * fromJSON() share the same four keys.
 */
#include "transport/realtime/AgentEventMetadata.h"

#include "core/json/JSONDecodeError.h"
#include "core/json/JSONObjectReader.h"

#include <QUuid>

AgentEventMetadata AgentEventMetadata::make(quint64 sequence)
{
    AgentEventMetadata metadata;
    // QUuid writes lower-case hexadecimal digits.
    metadata.eventID = QStringLiteral("evt_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    metadata.sequence = sequence;
    metadata.protocolVersion = currentProtocolVersion;
    metadata.createdAt = QDateTime::currentDateTimeUtc();
    return metadata;
}

OrderedJSONObject AgentEventMetadata::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("eventId"), eventID);
    object.insertUnsigned(QStringLiteral("sequence"), sequence);
    object.insert(QStringLiteral("protocolVersion"), protocolVersion);
    object.insert(QStringLiteral("createdAt"), iso8601(createdAt));
    return object;
}

AgentEventMetadata AgentEventMetadata::fromJSON(const QJsonValue& value)
{
    JSONObjectReader reader(value);
    AgentEventMetadata metadata;
    metadata.eventID = reader.requiredString(QStringLiteral("eventId"));
    // Read as signed, so a negative number has to be refused before the cast: -1 would otherwise
    // turn into 2^64 - 1.
    const qint64 sequence = reader.requiredInteger(QStringLiteral("sequence"));
    if (sequence < 0)
        throw JSONDecodeError(JSONDecodeError::Kind::typeMismatch, QStringLiteral("sequence"));
    metadata.sequence = quint64(sequence);
    // Taken as it stands: a version other than currentProtocolVersion is not refused here.
    metadata.protocolVersion = reader.requiredString(QStringLiteral("protocolVersion"));
    metadata.createdAt = reader.requiredDate(QStringLiteral("createdAt"));
    return metadata;
}
