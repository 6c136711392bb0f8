/*
 * Builds the JSON of one stream message, where the order of the insert calls matters: type, then
 * the stamp, then the run and line that are set.
 */
#include "projectops/tasks/values/AgentTaskStreamEnvelope.h"

#include "core/sessions/StreamEnvelopeStamp.h"

OrderedJSONObject AgentTaskStreamEnvelope::toJSON() const
{
    OrderedJSONObject object;
    object.insert(QStringLiteral("type"), type);
    insertStreamEnvelopeStamp(object, eventId, sequence, protocolVersion, createdAt);
    if (run)
        object.insert(QStringLiteral("run"), run->toJSON());
    if (line)
        object.insert(QStringLiteral("line"), line->toJSON());
    return object;
}
