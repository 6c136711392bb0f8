#include "core/sessions/AgentSessionMessage.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"

QJsonObject AgentSessionMessage::toJSON() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("sessionId"), sessionID},
                       {QStringLiteral("sequence"), sequence},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("content"), content},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("createdAt"), iso8601(createdAt)},
                       {QStringLiteral("updatedAt"), iso8601(updatedAt)}};
    if (approval)
        object.insert(QStringLiteral("approval"), approval->toJSON());
    if (changes)
        object.insert(QStringLiteral("changes"), changes->toJSON());
    return object;
}

AgentSessionMessage AgentSessionMessage::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentSessionMessage message;
    message.id = reader.requiredString(QStringLiteral("id"));
    message.sessionID = reader.requiredString(QStringLiteral("sessionId"));
    message.sequence = reader.requiredInteger(QStringLiteral("sequence"));
    message.role = reader.requiredString(QStringLiteral("role"));
    message.kind = reader.requiredString(QStringLiteral("kind"));
    message.content = reader.requiredString(QStringLiteral("content"));
    message.status = reader.requiredString(QStringLiteral("status"));
    message.createdAt = reader.requiredDate(QStringLiteral("createdAt"));
    message.updatedAt = reader.requiredDate(QStringLiteral("updatedAt"));
    message.approval = reader.optional<AgentSessionApproval>(QStringLiteral("approval"));
    message.changes = reader.optional<AgentSessionChanges>(QStringLiteral("changes"));
    return message;
}
