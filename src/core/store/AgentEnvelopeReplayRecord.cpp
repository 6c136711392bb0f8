/*
 * Maps the record's two fields to their stored column names, with deviceID as the key, in one
 * description built on first use and shared afterwards.
 */
#include "core/store/AgentEnvelopeReplayRecord.h"

const RecordType<AgentEnvelopeReplayRecord>& AgentEnvelopeReplayRecord::recordType()
{
    using Type = RecordType<AgentEnvelopeReplayRecord>;
    static const Type type(QStringLiteral("AgentEnvelopeReplayRecord"),
                           {
                               Type::key("deviceID", &AgentEnvelopeReplayRecord::deviceID),
                               Type::column("sequencesJSON", &AgentEnvelopeReplayRecord::sequencesJSON),
                           });
    return type;
}
