/*
 * Copies settings between AgentProjectConfig and the stored record, and describes the record's
 * columns to the store. Both conversions fill their result by position, so reordering the optional
 * strings in either struct would still compile but swap their values.
 */
#include "projectops/AgentProjectConfigRecord.h"

AgentProjectConfigRecord AgentProjectConfigRecord::from(const QString& projectID, const AgentProjectConfig& config)
{
    return {projectID, config.defaultSessionId, config.preferredTaskId, config.notes};
}

AgentProjectConfig AgentProjectConfigRecord::config() const
{
    return {defaultSessionID, preferredTaskID, notes};
}

const RecordType<AgentProjectConfigRecord>& AgentProjectConfigRecord::recordType()
{
    using Type = RecordType<AgentProjectConfigRecord>;
    // Built once, on first use; callers share the one instance by reference.
    static const Type type(QStringLiteral("AgentProjectConfigRecord"),
                           {
                               Type::key("projectID", &AgentProjectConfigRecord::projectID),
                               Type::column("defaultSessionID", &AgentProjectConfigRecord::defaultSessionID),
                               Type::column("preferredTaskID", &AgentProjectConfigRecord::preferredTaskID),
                               Type::column("notes", &AgentProjectConfigRecord::notes),
                           });
    return type;
}
