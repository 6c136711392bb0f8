/*
 * Turns one stream envelope into a JSON object. The type is written every time, the other fields
 * only when they are set, so an absent field has no key instead of a null.
 */
#include "core/AgentSessionStreamEnvelope.h"

OrderedJSONObject AgentSessionStreamEnvelope::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("type"), type);
    if (eventId)
        object.insert(QStringLiteral("eventId"), *eventId);
    if (sequence)
        object.insertUnsigned(QStringLiteral("sequence"), *sequence);
    if (protocolVersion)
        object.insert(QStringLiteral("protocolVersion"), *protocolVersion);
    if (createdAt)
        object.insert(QStringLiteral("createdAt"), iso8601(*createdAt));
    if (message)
        object.insert(QStringLiteral("message"), message->toJSON());
    if (event)
        object.insert(QStringLiteral("event"), event->toJSON());
    return object;
}
