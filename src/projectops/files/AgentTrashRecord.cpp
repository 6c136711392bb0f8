/*
 * Maps trash entries between their JSON-facing form and their stored form, and describes the
 * stored form to the record store. A new field has to be added to both conversions and to the
 * column list.
 */
#include "projectops/files/AgentTrashRecord.h"

AgentTrashRecord AgentTrashRecord::from(const AgentTrashItem& item)
{
    // Values are matched by position, not name. The first five are all strings, so swapping two
    // would still compile.
    return {item.trashId, item.projectId, item.originalPath, item.trashPath, item.operation, item.createdAt, item.expiresAt};
}

AgentTrashItem AgentTrashRecord::item() const
{
    return {trashID, projectID, originalPath, trashPath, operation, createdAt, expiresAt};
}

const RecordType<AgentTrashRecord>& AgentTrashRecord::recordType()
{
    using Type = RecordType<AgentTrashRecord>;
    // Built once, on the first call; later calls return the same object.
    static const Type type(QStringLiteral("AgentTrashRecord"),
                           {
                               Type::key("trashID", &AgentTrashRecord::trashID),
                               Type::column("projectID", &AgentTrashRecord::projectID),
                               Type::column("originalPath", &AgentTrashRecord::originalPath),
                               Type::column("trashPath", &AgentTrashRecord::trashPath),
                               Type::column("operation", &AgentTrashRecord::operation),
                               Type::column("createdAt", &AgentTrashRecord::createdAt),
                               Type::column("expiresAt", &AgentTrashRecord::expiresAt),
                           });
    return type;
}
