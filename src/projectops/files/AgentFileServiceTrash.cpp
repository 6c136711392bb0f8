// The trash operations of AgentFileService.

#include "projectops/files/AgentFileService.h"

#include "platform/files/FileManager.h"
#include "projectops/files/AgentFileServiceError.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

#include <cerrno>

#include <algorithm>

namespace {

QString projectKey(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A move that fails for a reason the checks before it refuse, because the item or its place
// changed since they ran, is refused as they refuse it, wherever the move ran: the item gone is
// `notFound`, something put where it goes (or a file where its folder goes) a `conflict`. Any
// other failure passes on as it is.
[[noreturn]] void refuseAsTheChecksDo(const FileSystemError& error)
{
    switch (error.code()) {
    case ENOENT:
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    case EEXIST:
    case ENOTEMPTY:
    case ENOTDIR:
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);
    default:
        throw error;
    }
}

AgentFileService::OffThread orShared(AgentFileService::OffThread offThread)
{
    if (offThread)
        return offThread;
    return [](std::function<void()> work) { return QtConcurrent::run(std::move(work)); };
}

} // namespace

QList<AgentTrashItem> AgentFileService::trashItems(const QUuid& projectID)
{
    requireTrashRead();
    const QString key = projectKey(projectID);
    QList<AgentTrashItem> items;
    for (const AgentTrashItem& item : m_trashItems) {
        if (item.projectId == key)
            items.append(item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const AgentTrashItem& a, const AgentTrashItem& b) { return a.createdAt > b.createdAt; });
    return items;
}

AgentTrashItem AgentFileService::moveToTrash(const CodexProject& project, const QString& path)
{
    requireTrashRead();
    const TrashMove move = planTrashMove(project, path);
    try {
        carryIntoTrash(move);
    } catch (const IncompleteMoveError&) {
        keepPartialMove(project, path, move);
    }
    const AgentTrashItem item = trashEntry(project, move);
    if (storeTrashEntry(project, path, item))
        return item;
    if (!carryBackFromTrash(move))
        m_trashItems.append(item);
    throw AgentFileServiceError(AgentFileServiceError::Kind::trashUnavailable);
}

QCoro::Task<AgentTrashItem> AgentFileService::moveToTrashOffThread(CodexProject project, QString path,
                                                                   OffThread offThread)
{
    requireTrashRead();
    const TrashMove move = planTrashMove(project, path);
    QFuture<void> carrying = orShared(std::move(offThread))([move] { carryIntoTrash(move); });
    try {
        co_await carrying;
    } catch (const IncompleteMoveError&) {
        keepPartialMove(project, path, move);
    }
    const AgentTrashItem item = trashEntry(project, move);
    if (storeTrashEntry(project, path, item))
        co_return item;
    // Putting the item back is never given up, whoever waits for it.
    QFuture<bool> returning = QtConcurrent::run([move] { return carryBackFromTrash(move); });
    if (!co_await returning)
        m_trashItems.append(item);
    throw AgentFileServiceError(AgentFileServiceError::Kind::trashUnavailable);
}

AgentFileService::TrashMove AgentFileService::planTrashMove(const CodexProject& project, const QString& path) const
{
    const QString resolved = resolveURL(project, path);
    if (path.trimmed().isEmpty() || resolved == projectRoot(project))
        throw AgentFileServiceError(AgentFileServiceError::Kind::forbidden);
    if (!FileManager::itemExists(resolved))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    const std::optional<QString> folder = trashFolder();
    if (!folder)
        throw AgentFileServiceError(AgentFileServiceError::Kind::trashUnavailable);
    TrashMove move;
    move.resolved = resolved;
    move.trashId = QStringLiteral("trash_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    move.entryFolder = QDir(*folder).filePath(move.trashId);
    move.trashPath = QDir(move.entryFolder).filePath(lastComponent(resolved));
    return move;
}

void AgentFileService::carryIntoTrash(const TrashMove& move)
{
    FileManager::createDirectory(move.entryFolder, true);
    try {
        FileManager::moveItem(move.resolved, move.trashPath);
    } catch (const IncompleteMoveError&) {
        // The whole copy is in the entry's folder, and part of the original may be gone.
        throw;
    } catch (const FileSystemError& error) {
        QDir().rmdir(move.entryFolder);
        refuseAsTheChecksDo(error);
    } catch (...) {
        // A move given up halfway (its client left) took its copy away again.
        QDir().rmdir(move.entryFolder);
        throw;
    }
}

bool AgentFileService::carryBackFromTrash(const TrashMove& move)
{
    try {
        FileManager::moveItem(move.trashPath, move.resolved);
    } catch (const FileSystemError&) {
        return false;
    }
    QDir().rmdir(move.entryFolder);
    return true;
}

AgentTrashItem AgentFileService::trashEntry(const CodexProject& project, const TrashMove& move) const
{
    AgentTrashItem item;
    item.trashId = move.trashId;
    item.projectId = projectKey(project.id);
    item.originalPath = relativePath(move.resolved, project);
    item.trashPath = move.trashPath;
    item.operation = QStringLiteral("delete");
    item.createdAt = m_clock();
    item.expiresAt = item.createdAt.addSecs(trashRetentionSeconds);
    return item;
}

void AgentFileService::keepPartialMove(const CodexProject& project, const QString& path, const TrashMove& move)
{
    const AgentTrashItem item = trashEntry(project, move);
    m_logger.error("file.trash.partial", {{"project", project.id.toString(QUuid::WithoutBraces).toUpper()}, {"path", path}});
    if (storeTrashEntry(project, path, item))
        throw AgentFileServiceError(AgentFileServiceError::Kind::partiallyTrashed);
    // Listed until the Agent stops, and stored by the next save of the trash that succeeds.
    m_trashItems.append(item);
    throw AgentFileServiceError(AgentFileServiceError::Kind::trashUnavailable);
}

bool AgentFileService::storeTrashEntry(const CodexProject& project, const QString& path, const AgentTrashItem& item)
{
    m_trashItems.append(item);
    // A delete is reported done only once its entry is stored: an entry kept in memory alone
    // would be gone after a restart, and its item with it.
    if (!writeTrashState()) {
        m_trashItems.removeIf([&item](const AgentTrashItem& kept) { return kept.trashId == item.trashId; });
        return false;
    }
    m_logger.info("file.trashed", {{"project", project.id.toString(QUuid::WithoutBraces).toUpper()}, {"path", path}});
    return true;
}

AgentFileService::TrashRestore AgentFileService::planTrashRestore(const CodexProject& project,
                                                                  const QString& trashID) const
{
    const QString key = projectKey(project.id);
    const auto entry = std::find_if(m_trashItems.cbegin(), m_trashItems.cend(), [&](const AgentTrashItem& item) {
        return item.trashId == trashID && item.projectId == key;
    });
    if (entry == m_trashItems.cend())
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    // Its item is already on its way back.
    if (m_restoringTrashIDs.contains(trashID))
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);

    TrashRestore restore{*entry, resolveURL(project, entry->originalPath)};
    // Restoring never overwrites or merges.
    if (FileManager::itemExists(restore.destination))
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);
    if (!FileManager::itemExists(restore.item.trashPath))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    return restore;
}

void AgentFileService::carryOutOfTrash(const TrashRestore& restore)
{
    try {
        // A folder deleted since the item was trashed is made again.
        FileManager::createDirectory(FileManager::parentPath(restore.destination), true);
        FileManager::moveItem(restore.item.trashPath, restore.destination);
    } catch (const FileSystemError& error) {
        refuseAsTheChecksDo(error);
    }
    // The entry's own folder held only the item; any other folder is left as it is.
    const QString entryFolder = FileManager::parentPath(restore.item.trashPath);
    if (lastComponent(entryFolder) == restore.item.trashId)
        QDir().rmdir(entryFolder);
}

void AgentFileService::finishTrashRestore(const QString& trashID)
{
    m_trashItems.removeIf([&trashID](const AgentTrashItem& item) { return item.trashId == trashID; });
    saveTrashState();
}

AgentTrashItem AgentFileService::restoreTrashItem(const CodexProject& project, const QString& trashID)
{
    requireTrashRead();
    const TrashRestore restore = planTrashRestore(project, trashID);
    carryOutOfTrash(restore);
    finishTrashRestore(trashID);
    return restore.item;
}

QCoro::Task<AgentTrashItem> AgentFileService::restoreTrashItemOffThread(CodexProject project, QString trashID,
                                                                        OffThread offThread)
{
    requireTrashRead();
    const TrashRestore restore = planTrashRestore(project, trashID);
    m_restoringTrashIDs.insert(trashID);
    try {
        QFuture<void> carrying = orShared(std::move(offThread))([restore] { carryOutOfTrash(restore); });
        co_await carrying;
    } catch (...) {
        m_restoringTrashIDs.remove(trashID);
        throw;
    }
    m_restoringTrashIDs.remove(trashID);
    finishTrashRestore(trashID);
    co_return restore.item;
}

int AgentFileService::purgeExpiredTrash(const QDateTime& now)
{
    const QStringList paths = removeExpiredTrashEntries(now);
    removeTrashedItems(paths);
    return int(paths.size());
}

QStringList AgentFileService::removeExpiredTrashEntries(const QDateTime& now)
{
    // Entries that cannot be read are not known to have expired: nothing is purged meanwhile.
    if (m_trashStoreUnread)
        loadTrashState();
    if (m_trashStoreUnread)
        return {};
    QSet<QString> expired;
    QStringList paths;
    for (const AgentTrashItem& item : m_trashItems) {
        // An item being moved back is the person's again whatever its expiry.
        if (item.expiresAt && *item.expiresAt <= now && !m_restoringTrashIDs.contains(item.trashId)) {
            expired.insert(item.trashId);
            paths.append(item.trashPath);
        }
    }
    if (paths.isEmpty())
        return paths;
    m_trashItems.removeIf([&](const AgentTrashItem& item) { return expired.contains(item.trashId); });
    saveTrashState();
    return paths;
}

void AgentFileService::removeTrashedItems(const QStringList& trashPaths)
{
    for (const QString& path : trashPaths) {
        try {
            FileManager::removeItem(path);
        } catch (const FileSystemError&) {
            // An item already gone (or not removable) no longer holds its entry.
        }
    }
}
