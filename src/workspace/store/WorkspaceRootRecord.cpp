/*
 * Maps a workspace root between its catalogue value and its stored record, and declares the
 * columns of that record. A new root is copied in full by the constructor, while a known one goes
 * through apply, which protects its identity.
 */
#include "workspace/store/WorkspaceRootRecord.h"

WorkspaceRootRecord::WorkspaceRootRecord(QUuid id, QString canonicalPath, QString name, bool isEnabled,
                                         std::optional<QByteArray> bookmarkData, QDateTime createdAt,
                                         std::optional<QDateTime> lastScannedAt)
    : id(id), canonicalPath(std::move(canonicalPath)), name(std::move(name)), isEnabled(isEnabled),
      bookmarkData(std::move(bookmarkData)), createdAt(std::move(createdAt)), lastScannedAt(std::move(lastScannedAt))
{
}

WorkspaceRootRecord::WorkspaceRootRecord(const WorkspaceRoot& root)
    : WorkspaceRootRecord(root.id, root.path, root.name, root.isEnabled, root.bookmarkData, root.createdAt,
                          root.lastScannedAt)
{
}

// Filled by position, so the order must follow WorkspaceRoot's; swapping the two strings, path and
// name, would still compile.
WorkspaceRoot WorkspaceRootRecord::value() const
{
    return WorkspaceRoot{id, canonicalPath, name, isEnabled, bookmarkData, createdAt, lastScannedAt};
}

// Leaves id, canonicalPath and createdAt as stored. lastScannedAt is taken as given, so a value
// without one clears the stored stamp.
void WorkspaceRootRecord::apply(const WorkspaceRoot& root)
{
    name = root.name;
    isEnabled = root.isEnabled;
    lastScannedAt = root.lastScannedAt;
    // A value without a bookmark keeps the stored one.
    if (root.bookmarkData)
        bookmarkData = root.bookmarkData;
}

const RecordType<WorkspaceRootRecord>& WorkspaceRootRecord::recordType()
{
    using Type = RecordType<WorkspaceRootRecord>;
    // Built on the first call and shared afterwards. The repository's predicates and sorts use
    // these column names as text, so a renamed column must be changed there too.
    static const Type type(QStringLiteral("WorkspaceRootRecord"),
                           {
                               Type::key("id", &WorkspaceRootRecord::id),
                               Type::column("canonicalPath", &WorkspaceRootRecord::canonicalPath),
                               Type::column("name", &WorkspaceRootRecord::name),
                               Type::column("isEnabled", &WorkspaceRootRecord::isEnabled),
                               Type::column("bookmarkData", &WorkspaceRootRecord::bookmarkData),
                               Type::column("createdAt", &WorkspaceRootRecord::createdAt),
                               Type::column("lastScannedAt", &WorkspaceRootRecord::lastScannedAt),
                           });
    return type;
}
