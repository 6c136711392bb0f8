/*
 * Turns one stream message into a JSON object: the type is written every time, and each other
 * member only when it holds a value, so a reader meets a missing key instead of a null.
 */
#include "projectops/tasks/AgentTaskStreamEnvelope.h"

OrderedJSONObject AgentTaskStreamEnvelope::toJSON() const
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
    if (run)
        object.insert(QStringLiteral("run"), run->toJSON());
    if (line)
        object.insert(QStringLiteral("line"), line->toJSON());
    return object;
}
