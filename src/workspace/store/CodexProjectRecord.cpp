/*
 * Converts a Codex project between its catalogue value and its stored record, and describes the
 * record's columns to the store. The delegating constructor takes a project in and value() gives
 * it back; both carry the same seven fields across unchanged, isActive included.
 */
#include "workspace/store/CodexProjectRecord.h"

CodexProjectRecord::CodexProjectRecord(QUuid id, QUuid workspaceRootID, QString canonicalPath, QString name,
                                       bool isActive, QDateTime lastActivityAt, QDateTime createdAt)
    : id(id), workspaceRootID(workspaceRootID), canonicalPath(std::move(canonicalPath)), name(std::move(name)),
      isActive(isActive), lastActivityAt(std::move(lastActivityAt)), createdAt(std::move(createdAt))
{
}

CodexProjectRecord::CodexProjectRecord(const CodexProject& project)
    : CodexProjectRecord(project.id, project.workspaceRootID, project.canonicalPath, project.name, project.isActive,
                         project.lastActivityAt, project.createdAt)
{
}

// The braces match by position: id and workspaceRootID are both QUuid, so swapping them would
// still compile.
CodexProject CodexProjectRecord::value() const
{
    return CodexProject{id, workspaceRootID, canonicalPath, name, isActive, lastActivityAt, createdAt};
}

// Built once, on the first call; later callers share it through the reference. C++ makes this
// initialisation thread-safe.
const RecordType<CodexProjectRecord>& CodexProjectRecord::recordType()
{
    using Type = RecordType<CodexProjectRecord>;
    static const Type type(QStringLiteral("CodexProjectRecord"),
                           {
                               Type::key("id", &CodexProjectRecord::id),
                               Type::column("workspaceRootID", &CodexProjectRecord::workspaceRootID),
                               Type::column("canonicalPath", &CodexProjectRecord::canonicalPath),
                               Type::column("name", &CodexProjectRecord::name),
                               Type::column("isActive", &CodexProjectRecord::isActive),
                               Type::column("lastActivityAt", &CodexProjectRecord::lastActivityAt),
                               Type::column("createdAt", &CodexProjectRecord::createdAt),
                           });
    return type;
}
