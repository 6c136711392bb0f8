// The trash operations of AgentFileService.

#include "projectops/files/AgentFileService.h"

#include "platform/files/FileManager.h"
#include "platform/threads/WorkAbandonment.h"
#include "projectops/files/AgentFileServiceError.h"

#include <QCoroFuture>
#include <QDir>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

#include <cerrno>

#include <algorithm>
#include <memory>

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

// Runs the work on a thread of the shared pool kept for it beyond the pool's count, so that it
// starts even while every pool thread waits: for work that holds places edits on the pool may be
// waiting for.
template <typename Work>
QFuture<bool> runBesideThePool(Work work)
{
    const auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->reserveThread();
    pool->startOnReservedThread([promise, work = std::move(work)] {
        try {
            promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

AgentFileService::OffThread orShared(AgentFileService::OffThread offThread)
{
    if (offThread)
        return offThread;
    return [](std::function<void()> work) { return QtConcurrent::run(std::move(work)); };
}

QString childOf(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// Whether the item is a folder that holds folders alone, however deep; false as soon as
// anything else turns up or a folder cannot be read.
bool holdsFoldersAlone(const QString& path)
{
    try {
        const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(path);
        if (!status || !status->isDirectory())
            return false;
        for (const FileManager::DirectoryEntry& entry : FileManager::directoryEntries(path)) {
            if (!entry.status.isDirectory() || !holdsFoldersAlone(childOf(path, entry.name)))
                return false;
        }
        return true;
    } catch (const FileSystemError&) {
        return false;
    }
}

// The entry's own folder held only the item; any other folder is left as it is.
void removeEmptiedEntryFolder(const AgentTrashItem& item)
{
    const QString entryFolder = FileManager::parentPath(item.trashPath);
    if (lastComponent(entryFolder) == item.trashId)
        QDir().rmdir(entryFolder);
}

// Removes the trash's own copy of an item whole, and the entry folder it leaves empty; what
// cannot be removed is returned.
std::optional<FileSystemError> removeTrashCopy(const AgentTrashItem& item)
{
    try {
        if (FileManager::itemExists(item.trashPath))
            FileManager::removeOwnItem(item.trashPath);
    } catch (const FileSystemError& error) {
        if (FileManager::itemExists(item.trashPath))
            return error;
    }
    removeEmptiedEntryFolder(item);
    return std::nullopt;
}

// Moves an item of the trash's copy to its place in the project. A move between file systems
// whose copy is whole in the project has put the item back, whatever of the trash's copy it could
// not remove: that is removed with the rest of the copy.
void moveBack(const QString& copy, const QString& place)
{
    try {
        FileManager::moveItem(copy, place);
    } catch (const IncompleteMoveError&) {
    }
}

// Throws a `conflict` at the first item of the copy that finds something else at its place in
// the project: what stands there alike (a folder, a file with the same bytes, the same link) is
// what the project kept of the item, and what is missing there is to be put back. The entry's
// own place is the one the phone restores to; any other is named in the text.
void refuseUnlikeItems(const QString& copy, const QString& place, const QString& relative, bool named = false)
{
    WorkAbandonment::stopIfAbandoned();
    if (!FileManager::itemExists(place))
        return;
    if (!FileManager::holdsTheSame(copy, place)) {
        if (named)
            throw AgentFileServiceError::conflictAt(relative);
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);
    }
    const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(copy);
    if (!status || !status->isDirectory())
        return;
    for (const FileManager::DirectoryEntry& entry : FileManager::directoryEntries(copy))
        refuseUnlikeItems(childOf(copy, entry.name), childOf(place, entry.name), childOf(relative, entry.name), true);
}

// How far putting back what the project lacks got.
struct MergeProgress {
    int moved = 0;
    std::optional<FileSystemError> failure;
};

// Moves every item of the copy that the project lacks to its place, going into the folders both
// hold. A move that fails leaves its item in the copy and the others still go.
void moveBackWhatIsMissing(const QString& copy, const QString& place, MergeProgress& progress)
{
    try {
        if (!FileManager::itemExists(place)) {
            moveBack(copy, place);
            ++progress.moved;
            return;
        }
        const std::optional<FileManager::ItemStatus> status = FileManager::itemStatus(copy);
        if (!status || !status->isDirectory())
            return;
        // The copy's folder is the trash's own and goes once it is emptied; its items can only
        // leave it while it may be written.
        FileManager::makeOwnFolderWritable(copy);
        for (const FileManager::DirectoryEntry& entry : FileManager::directoryEntries(copy))
            moveBackWhatIsMissing(childOf(copy, entry.name), childOf(place, entry.name), progress);
    } catch (const FileSystemError& error) {
        if (!progress.failure)
            progress.failure.emplace(error);
    }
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
    const AgentFileEditLocks::Held held = m_editLocks.hold({move.resolved});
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
    // The item's place is held from the move's start to its entry's saving (or the item's
    // return), so that an edit of it, of a folder above or of an item below goes wholly before
    // or wholly after: a save never lands in a place the move is copying from or has left.
    const auto held = std::make_shared<std::optional<AgentFileEditLocks::Held>>();
    QFuture<void> carrying = orShared(std::move(offThread))([move, held, locks = m_editLocks]() mutable {
        held->emplace(locks.hold({move.resolved}));
        carryIntoTrash(move);
    });
    try {
        co_await carrying;
    } catch (const IncompleteMoveError&) {
        keepPartialMove(project, path, move);
    }
    const AgentTrashItem item = trashEntry(project, move);
    if (storeTrashEntry(project, path, item)) {
        held->reset();
        co_return item;
    }
    QFuture<bool> returning = runBesideThePool([move, held] { return carryBackFromTrash(move); });
    const bool returned = co_await returning;
    held->reset();
    if (!returned)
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
    } catch (const IncompleteMoveError& error) {
        // The whole copy is in the entry's folder, and part of the original may be gone. A copy
        // of folders alone keeps nothing but folders (what an earlier partial move left, trashed
        // again): it is taken away and the move fails as the removal did, with no entry.
        if (holdsFoldersAlone(move.trashPath)) {
            try {
                FileManager::removeOwnItem(move.trashPath);
            } catch (const FileSystemError&) {
                throw error;
            }
            QDir().rmdir(move.entryFolder);
            throw FileSystemError(error);
        }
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
    // An entry being purged has its item deleted for good.
    if (entry == m_trashItems.cend() || m_purgingTrashIDs.contains(trashID))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    // Its item is already on its way back.
    if (m_restoringTrashIDs.contains(trashID))
        throw AgentFileServiceError(AgentFileServiceError::Kind::conflict);

    TrashRestore restore{*entry, resolveURL(project, entry->originalPath)};
    if (!FileManager::itemExists(restore.item.trashPath))
        throw AgentFileServiceError(AgentFileServiceError::Kind::notFound);
    return restore;
}

std::optional<FileSystemError> AgentFileService::carryOutOfTrash(const TrashRestore& restore)
{
    const QString& copy = restore.item.trashPath;
    try {
        // A folder deleted since the item was trashed is made again.
        FileManager::createDirectory(FileManager::parentPath(restore.destination), true);
        if (!FileManager::itemExists(restore.destination)) {
            moveBack(copy, restore.destination);
        } else {
            // What stands at the place is what the project kept of the item (a move that could
            // not remove it whole, say) or something else; nothing there is ever overwritten.
            refuseUnlikeItems(copy, restore.destination, restore.item.originalPath);
            MergeProgress progress;
            moveBackWhatIsMissing(copy, restore.destination, progress);
            if (progress.failure && progress.moved > 0)
                throw AgentFileServiceError(AgentFileServiceError::Kind::partiallyRestored);
            if (progress.failure)
                throw *progress.failure;
        }
    } catch (const FileSystemError& error) {
        refuseAsTheChecksDo(error);
    }
    // Every item of the copy is in the project now, moved or kept there: the copy goes.
    return removeTrashCopy(restore.item);
}

void AgentFileService::finishTrashRestore(const AgentTrashItem& item, const std::optional<FileSystemError>& leftover)
{
    m_trashItems.removeIf([&item](const AgentTrashItem& kept) { return kept.trashId == item.trashId; });
    saveTrashState();
    // The item is back; what the trash could not remove of its copy is only space.
    if (leftover)
        m_logger.error("file.trash.copy-left", {{"path", item.trashPath}, {"error", leftover->message()}});
}

AgentTrashItem AgentFileService::restoreTrashItem(const CodexProject& project, const QString& trashID)
{
    requireTrashRead();
    const TrashRestore restore = planTrashRestore(project, trashID);
    const AgentFileEditLocks::Held held = m_editLocks.hold({restore.item.trashPath, restore.destination});
    finishTrashRestore(restore.item, carryOutOfTrash(restore));
    return restore.item;
}

QCoro::Task<AgentTrashItem> AgentFileService::restoreTrashItemOffThread(CodexProject project, QString trashID,
                                                                        OffThread offThread)
{
    requireTrashRead();
    const TrashRestore restore = planTrashRestore(project, trashID);
    m_restoringTrashIDs.insert(trashID);
    const auto leftover = std::make_shared<std::optional<FileSystemError>>();
    // The trash's copy and the place it goes back to are held from the move's start to the
    // entry's removal, so that a create there, or a delete of a folder above, goes wholly before
    // (and the restore finds it) or wholly after (and finds the item back).
    const auto held = std::make_shared<std::optional<AgentFileEditLocks::Held>>();
    try {
        QFuture<void> carrying =
            orShared(std::move(offThread))([restore, leftover, held, locks = m_editLocks]() mutable {
                held->emplace(locks.hold({restore.item.trashPath, restore.destination}));
                if (const std::optional<FileSystemError> left = carryOutOfTrash(restore))
                    leftover->emplace(*left);
            });
        co_await carrying;
    } catch (...) {
        m_restoringTrashIDs.remove(trashID);
        held->reset();
        throw;
    }
    m_restoringTrashIDs.remove(trashID);
    finishTrashRestore(restore.item, *leftover);
    held->reset();
    co_return restore.item;
}

int AgentFileService::purgeExpiredTrash(const QDateTime& now)
{
    const QList<AgentTrashItem> expired = beginTrashPurge(now);
    if (expired.isEmpty())
        return 0;
    return finishTrashPurge(expired, removeTrashedItems(expired));
}

QCoro::Task<int> AgentFileService::purgeExpiredTrashOffThread(QDateTime now, OffThread offThread)
{
    const QList<AgentTrashItem> expired = beginTrashPurge(now);
    if (expired.isEmpty())
        co_return 0;
    const auto kept = std::make_shared<QStringList>();
    try {
        QFuture<void> removing =
            orShared(std::move(offThread))([expired, kept] { *kept = removeTrashedItems(expired); });
        co_await removing;
    } catch (...) {
        // The removal did not run, or stopped: an entry goes only once its copy is known gone.
        for (const AgentTrashItem& item : expired) {
            if (FileManager::itemExists(item.trashPath))
                kept->append(item.trashId);
        }
    }
    co_return finishTrashPurge(expired, *kept);
}

QList<AgentTrashItem> AgentFileService::beginTrashPurge(const QDateTime& now)
{
    // Entries that cannot be read are not known to have expired: nothing is purged meanwhile.
    if (m_trashStoreUnread)
        loadTrashState();
    if (m_trashStoreUnread)
        return {};
    QList<AgentTrashItem> expired;
    for (const AgentTrashItem& item : m_trashItems) {
        // An item being moved back is the person's again whatever its expiry.
        if (item.expiresAt && *item.expiresAt <= now && !m_restoringTrashIDs.contains(item.trashId)
            && !m_purgingTrashIDs.contains(item.trashId)) {
            expired.append(item);
            m_purgingTrashIDs.insert(item.trashId);
        }
    }
    return expired;
}

QStringList AgentFileService::removeTrashedItems(const QList<AgentTrashItem>& expired)
{
    QStringList kept;
    for (const AgentTrashItem& item : expired) {
        if (removeTrashCopy(item))
            kept.append(item.trashId);
    }
    return kept;
}

int AgentFileService::finishTrashPurge(const QList<AgentTrashItem>& expired, const QStringList& keptTrashIDs)
{
    QSet<QString> dropped;
    for (const AgentTrashItem& item : expired) {
        m_purgingTrashIDs.remove(item.trashId);
        if (keptTrashIDs.contains(item.trashId))
            m_logger.error("file.trash.purge-failed", {{"path", item.trashPath}});
        else
            dropped.insert(item.trashId);
    }
    // An item already gone no longer holds its entry; one whose copy stays keeps it, so that it
    // can still be restored and is purged again later.
    if (dropped.isEmpty())
        return 0;
    m_trashItems.removeIf([&](const AgentTrashItem& item) { return dropped.contains(item.trashId); });
    saveTrashState();
    return int(dropped.size());
}
