// The browsing operations of AgentFileService: folder listing, file reading, tree summary.

#include "projectops/files/AgentFileService.h"

#include "core/text/Hashing.h"
#include "core/text/LocalizedStandardOrder.h"
#include "core/text/UTF8Validity.h"
#include "platform/files/FileManager.h"
#include "projectops/files/AgentFileServiceError.h"


#include <cerrno>

#include <algorithm>

namespace {

// A name counts as hidden by its leading dot alone. listDirectory and snapshot leave such items
// out; readFile does not ask.
bool isHidden(const QString& name)
{
    return name.startsWith(QLatin1Char('.'));
}

// UTF-8 marks the later bytes of a character with the top bits 10. For é, stored as C3 A9, A9 & C0
// is 80 and matches, while C3 & C0 is C0 and does not.
bool isContinuationByte(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// An empty folder gives the bare name, so an item there gets no leading slash.
QString joinedPath(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

} // namespace

// Stands in for a missing modification time in listings, where an undated item then reads as very
// old. renameItem passes the clock's time to entryFor instead.
QDateTime AgentFileService::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Whatever is not a directory is reported as a file. Only files get a size here; a directory's
// keeps the entry's default.
AgentFileTreeEntry AgentFileService::entryFor(const QString& name, const QString& relative,
                                              const FileManager::ItemStatus& status, const QDateTime& undated)
{
    AgentFileTreeEntry entry;
    entry.name = name;
    entry.path = relative;
    if (status.isDirectory()) {
        entry.type = QStringLiteral("directory");
    } else {
        entry.type = QStringLiteral("file");
        entry.size = status.size;
    }
    entry.modifiedAt = status.modifiedAt.value_or(undated);
    return entry;
}

AgentFileTreeEntry AgentFileService::treeEntry(const QString& path, const CodexProject& project) const
{
    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(path);
    if (!status)
        throw FileSystemError(QStringLiteral("examine"), path, ENOENT);
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path as the name.
    return entryFor(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), relativePath(path, project), *status,
                    distantPast());
}

QList<AgentFileTreeEntry> AgentFileService::listDirectory(const CodexProject& project, const QString& path) const
{
    const QString folder = resolveURL(project, path);
    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(folder);
    if (!status || !status->isDirectory())
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);

    const QString folderRelative = relativePath(folder, project);
    QList<AgentFileTreeEntry> entries;
    for (const FileManager::DirectoryEntry& child : FileManager::directoryEntries(folder)) {
        if (!isHidden(child.name))
            entries.append(entryFor(child.name, joinedPath(folderRelative, child.name), child.status, distantPast()));
    }
    // Folders first, then files, each group in the order people read names in.
    std::stable_sort(entries.begin(), entries.end(), [](const AgentFileTreeEntry& a, const AgentFileTreeEntry& b) {
        // Unequal types mean one side is a directory, so testing a alone settles the order.
        if (a.type != b.type)
            return a.type == QLatin1String("directory");
        return localizedStandardCompare(a.name, b.name) < 0;
    });
    return entries;
}

// Offset and limit count bytes, not characters. The view reports the window really used, which may
// differ from the one asked for.
AgentFileContentView AgentFileService::readFile(const CodexProject& project, const QString& path, qint64 offset,
                                                qint64 limit) const
{
    const QString file = resolveURL(project, path);
    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(file);
    if (!status)
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    // The size is known before a byte is read, so a huge file is refused without loading it.
    if (status->kind == FileManager::ItemStatus::Kind::regularFile && status->size > maximumFileBytes)
        throw AgentFileServiceError(AgentFileServiceError::Kind::tooLarge);
    // One byte over the limit is enough to tell a file that grew meanwhile.
    const QByteArray bytes = FileManager::readRegularFile(file, maximumFileBytes + 1);
    if (bytes.size() > maximumFileBytes)
        throw AgentFileServiceError(AgentFileServiceError::Kind::tooLarge);

    // The window never starts or ends inside a character.
    const qint64 size = bytes.size();
    // A negative offset reads from the start; one past the end gives an empty window, not an
    // error.
    qint64 start = std::clamp<qint64>(offset, 0, size);
    if (start != 0 && start != size) {
        // Steps back to the character's first byte: in 41 C3 A9, offset 2 becomes 1. The test
        // above keeps at() off the end, where there is no byte.
        while (start > 0 && isContinuationByte(bytes.at(start)))
            --start;
    }
    // A limit of zero or less becomes 1, so a window that starts before the end holds at least one
    // byte.
    qint64 end = start + std::clamp<qint64>(limit, 1, maximumFileBytes);
    bool truncated = false;
    if (end >= size) {
        end = size;
    } else {
        // Finishes the last character even past the limit: in 61 C3 A9 from 0 with limit 2, end
        // moves from 2 to 3.
        while (end < size && isContinuationByte(bytes.at(end)))
            ++end;
        // Tested again because finishing that character may have reached the end of the file.
        truncated = end < size;
    }

    // Only the window is checked; a byte order mark at its start is kept as content.
    const QByteArrayView window = QByteArrayView(bytes).sliced(start, end - start);
    if (!isUTF8Text(window))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notText);

    AgentFileContentView view;
    view.path = relativePath(file, project);
    view.encoding = QStringLiteral("utf-8");
    view.content = window.size() == bytes.size() ? bytes : window.toByteArray();
    // Hashes the whole file, not the window, since updateFile compares this value with the
    // caller's baseHash to detect a change in between.
    view.baseHash = sha256Hex(bytes);
    view.readOnly = false;
    view.size = size;
    view.offset = start;
    // The next window starts at offset + limit as reported here, not as requested.
    view.limit = end - start;
    view.truncated = truncated;
    return view;
}

AgentProjectFileSnapshot AgentFileService::snapshot(const CodexProject& project, const QString& path) const
{
    const QString folder = resolveURL(project, path);
    if (!FileManager::itemExists(folder))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);

    AgentProjectFileSnapshot snapshot;
    // Links to folders are never entered and unreadable folders are passed over by the walk.
    FileManager::walkDirectory(folder, [&](const QString&, const FileManager::DirectoryEntry& entry) {
        // Tested before counting, so a hidden folder and its contents use up none of the entry
        // limit.
        if (isHidden(entry.name))
            return FileManager::WalkStep::skipDescendants;
        // The entry that passes the limit raises scannedEntries but is left out of the file,
        // folder and byte totals.
        if (++snapshot.scannedEntries > maximumSnapshotEntries) {
            snapshot.truncated = true;
            return FileManager::WalkStep::stop;
        }
        // Stays unset when no counted entry has a date.
        if (entry.status.modifiedAt && (!snapshot.latestModifiedAt || *entry.status.modifiedAt > *snapshot.latestModifiedAt))
            snapshot.latestModifiedAt = entry.status.modifiedAt;
        if (entry.status.isDirectory()) {
            ++snapshot.directoryCount;
        } else {
            ++snapshot.fileCount;
            snapshot.totalBytes += entry.status.size;
        }
        return FileManager::WalkStep::proceed;
    });
    snapshot.projectId = project.id.toString(QUuid::WithoutBraces);
    snapshot.path = path;
    // Made afresh on each call, so equal ids cannot be used to tell that a folder is unchanged.
    snapshot.snapshotId = QStringLiteral("snap_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    snapshot.generatedAt = m_clock();
    return snapshot;
}
