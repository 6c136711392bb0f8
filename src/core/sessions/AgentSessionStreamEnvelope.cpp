/*
 * Writes a stream envelope in insertion order: type, stamp, then message and event, each only if
 * present; type is not checked against them.
 */
#include "core/sessions/AgentSessionStreamEnvelope.h"

#include "core/sessions/StreamEnvelopeStamp.h"

OrderedJSONObject AgentSessionStreamEnvelope::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("type"), type);
    insertStreamEnvelopeStamp(object, eventId, sequence, protocolVersion, createdAt);
    if (message)
        object.insert(QStringLiteral("message"), message->toJSON());
    if (event)
        object.insert(QStringLiteral("event"), event->toJSON());
    return object;
}
