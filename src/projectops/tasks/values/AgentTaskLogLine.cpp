/*
 * Maps one piece of run output to JSON and back, with its time as ISO 8601 text.
 */
#include "projectops/tasks/values/AgentTaskLogLine.h"

#include "core/json/JSONObjectReader.h"
#include "core/json/JSONWriter.h"
#include "projectops/tasks/records/TaskJSONFields.h"

QJsonObject AgentTaskLogLine::toJSON() const
{
    return QJsonObject{
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("text"), text},
        {QStringLiteral("stream"), stream},
        {QStringLiteral("createdAt"), iso8601(createdAt)},
    };
}

// Neither the sequence's range nor the stream's name is checked here; a sequence of 0 or an
// unknown stream is accepted as it stands.
AgentTaskLogLine AgentTaskLogLine::fromJSON(const QJsonValue& value)
{
    const JSONObjectReader reader(value);
    AgentTaskLogLine line;
    line.sequence = reader.requiredInteger(QStringLiteral("sequence"));
    line.text = reader.requiredString(QStringLiteral("text"));
    line.stream = reader.requiredString(QStringLiteral("stream"));
    // Has to stay the ISO form, since toJSON() writes the time with iso8601() directly.
    line.createdAt = TaskJSONFields::requiredDate(value.toObject(), QStringLiteral("createdAt"),
                                                  TaskJSONFields::DateForm::iso8601);
    return line;
}
