/*
 * Describes to the object store how a named counter is kept: one row for each id, which is the
 * key, with its number in a column.
 */
#include "core/sessions/AgentEventSequenceRecord.h"

const RecordType<AgentEventSequenceRecord>& AgentEventSequenceRecord::recordType()
{
    using Type = RecordType<AgentEventSequenceRecord>;
    static const Type type(QStringLiteral("AgentEventSequenceRecord"),
                           {
                               Type::key("id", &AgentEventSequenceRecord::id),
                               Type::column("nextSequence", &AgentEventSequenceRecord::nextSequence),
                           });
    return type;
}
