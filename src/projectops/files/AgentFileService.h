#pragma once

#include "core/settings/AgentClock.h"
#include "platform/files/AppDataLocation.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelContainer.h"
#include "platform/files/FileManager.h"
#include "platform/store/ModelContext.h"
#include "projectops/files/AgentFileContentView.h"
#include "projectops/files/AgentFileEditLocks.h"
#include "projectops/files/AgentFileRequestBodies.h"
#include "projectops/files/AgentFileTreeEntry.h"
#include "projectops/files/AgentProjectFileSnapshot.h"
#include "projectops/files/AgentTrashItem.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The service through which a paired phone reaches the files of a Codex project, and the trash
// that its deletes go to.
//
// Every phone-given path is confined to the project folder: only "/" is trimmed from its ends,
// the rest is taken as components below the folder (never as an absolute path), folded, and
// followed through symbolic links (a link whose target is missing included) before the
// containment test. A path holding NUL, a path leaving the folder and a path whose links loop
// all fail with `forbidden` before any file is touched.
//
// The trash: deleted items move to "trash/<trashId>/" in the data folder, one entry each. The
// entries are read once, at construction, from the service's own store context (store mode) or
// from "trash.json" in the data folder (file mode); from then on the list here is the truth and
// every change rewrites the stored form whole. A trash.json that cannot be read is moved aside
// before the first save writes a new one.
//
// Operations throw AgentFileServiceError, or FileSystemError for a failing file-system call.
// The trash's operations are for the main thread only and run synchronously, except those said
// to run off it. Browsing and editing touch nothing of the service's but the clock and the edit
// locks, and may run on any thread, several at once: their cost grows with the files, so the
// routes run them on pool threads.
class AgentFileService {
public:
    // Entries are kept this long before a purge may delete them.
    static constexpr qint64 trashRetentionSeconds = 604800;

    // File mode. `dataFolder` is the Agent's data folder ("OstrelAgent" in the user's data
    // location); with none the trash has no folder and its entries live in memory only.
    explicit AgentFileService(std::optional<QString> dataFolder = AppDataLocation::folderPath(),
                              AgentClock clock = systemClock());
    // Store mode: the entries are records of the shared store, kept through a context of the
    // service's own on `container`.
    explicit AgentFileService(std::shared_ptr<ModelContainer> container,
                              std::optional<QString> dataFolder = AppDataLocation::folderPath(),
                              AgentClock clock = systemClock());

    const qint64 maximumFileBytes = 8388608;
    const int maximumSnapshotEntries = 20000;

    // Path rules.

    // The absolute, folded, link-resolved path that `path` names inside the project; the item
    // need not exist. Throws `forbidden` when it lies outside (or holds NUL, or its links loop).
    QString resolveURL(const CodexProject& project, const QString& path) const;
    // Whether `path` (absolute) is the project folder or lies below it.
    bool isInsideProject(const QString& path, const CodexProject& project) const;
    // The project-relative form of a path inside the project: no leading or trailing "/", ""
    // for the project folder itself.
    QString relativePath(const QString& path, const CodexProject& project) const;

    // Trash.

    // The project's entries, newest first; entries made at the same time keep their order.
    // While the store's trash entries could not be read, this and every change of the trash read
    // the store again first and, when it still cannot be read, throw ModelStoreError: a trash
    // that is not known is neither listed as empty nor written over.
    QList<AgentTrashItem> trashItems(const QUuid& projectID);
    // Moves the file or folder into the trash and returns its new entry. Throws `forbidden`
    // (outside, blank, or the project folder itself), `notFound`, `trashUnavailable` (no data
    // folder, or the entry could not be saved: the item is then moved back), `partiallyTrashed`
    // (a move between file systems copied the item whole but could not remove all of the
    // original: the copy gets its entry, and what is left stays in the project), or
    // FileSystemError. The item's place is held as an edit holds it (AgentFileEditLocks) from
    // the move to the entry's saving, so an edit of it, of a folder above or of an item below goes
    // wholly before or wholly after: an edit after finds it gone, a delete after an edit takes
    // the edited item.
    AgentTrashItem moveToTrash(const CodexProject& project, const QString& path);
    // The same, with the move itself done off the main thread: when the trash lies on another
    // file system the item is copied, at a cost that grows with it. The checks before and the
    // entry after run here.
    // `offThread` runs the move and returns its future; by default QtConcurrent::run on the
    // shared pool. A move that ends for a reason its checks refuse (the item gone since they
    // ran) is refused as they refuse it; so is a restore's.
    using OffThread = std::function<QFuture<void>(std::function<void()> work)>;
    QCoro::Task<AgentTrashItem> moveToTrashOffThread(CodexProject project, QString path, OffThread offThread = {});
    // Moves an entry's item back to where it was (recreating missing folders above it) and
    // returns the entry. What stands at the place already is what the project kept of the item
    // when it stands for the trash's copy there (folders, files with the same bytes, the same
    // links): it stays, and what it lacks is put back; nothing there is ever overwritten. Throws
    // `notFound` (no such entry in this project, its item is gone, or it is being purged),
    // `forbidden`, `conflict` (an item of the copy finds something else at its place: the text
    // names it), `partiallyRestored` (part of the item was put back and the rest could not be:
    // the rest stays in the trash under the entry, which a later restore completes), or
    // FileSystemError (nothing was put back). A failure leaves the entry listed.
    // Once every item is back the entry goes, and the trash's copy with its entry folder; what
    // of the copy cannot be removed is logged, and the restore has succeeded all the same. The
    // trash's copy and the place it goes back to are held as an edit holds them, from the move
    // to the entry's removal.
    AgentTrashItem restoreTrashItem(const CodexProject& project, const QString& trashID);
    // The same, with the move itself done off the main thread: when the trash lies on another
    // file system the item is copied, at a cost that grows with it. The checks before and the
    // entry's removal after run here; while the move runs, the entry is neither restored again
    // (`conflict`) nor purged.
    QCoro::Task<AgentTrashItem> restoreTrashItemOffThread(CodexProject project, QString trashID,
                                                          OffThread offThread = {});
    // Deletes the items of the entries whose expiry is at or before `now`, copies the trash
    // made with their folders made writable first, and drops those entries whose item is gone
    // (an item already missing included); an entry whose item stays keeps it, is logged, and is
    // purged again later. Returns how many entries were dropped. Never throws.
    int purgeExpiredTrash(const QDateTime& now);
    // The same, with the removal of the files, whose cost grows with what was trashed, run off
    // the main thread (`offThread` as for the moves); the entries it works on are neither
    // restored (`notFound`) nor purged again meanwhile.
    QCoro::Task<int> purgeExpiredTrashOffThread(QDateTime now, OffThread offThread = {});

    // Browsing. Every path is a phone-given one, resolved as above.

    // The folder's own entries, not descending: hidden ones (names starting with ".") left out,
    // each described as itself (a link as a link, not the folder it points to), folders first,
    // then files, each group in localized standard order. Throws `notFound` when the path is not
    // a folder, or FileSystemError.
    QList<AgentFileTreeEntry> listDirectory(const CodexProject& project, const QString& path) const;
    // A window of a UTF-8 text file: `offset` clamped into the file and moved back to the start
    // of its character, `limit` clamped to 1 ... maximumFileBytes and the end moved on to the end
    // of its character. Only the window is decoded; the hash covers the whole file. The file is
    // examined first: a path that is not a regular file fails with FileSystemError (EISDIR for a
    // folder) without being opened, a file over maximumFileBytes with `tooLarge` without being
    // read. Throws `notFound`, `tooLarge`, `notText`, or FileSystemError.
    AgentFileContentView readFile(const CodexProject& project, const QString& path, qint64 offset, qint64 limit) const;
    // Counts the entries below the path: links to folders and hidden folders are not entered,
    // unreadable folders are passed over, and the walk stops at the entry after
    // maximumSnapshotEntries. Throws `notFound` when nothing is at the path.
    AgentProjectFileSnapshot snapshot(const CodexProject& project, const QString& path) const;
    // The listing row of an item (an absolute path inside the project). Throws FileSystemError.
    AgentFileTreeEntry treeEntry(const QString& path, const CodexProject& project) const;

    // Editing. New content is written beside the file and put in its place in one step; an
    // existing file keeps its permission bits. Content over maximumFileBytes as UTF-8 is refused
    // with `tooLarge` before anything is written. Each edit holds its places (AgentFileEditLocks)
    // from its first look at them to its answer, so edits running at once on one file, or on a
    // folder and what it holds, take turns: of two updates with the same `baseHash` one writes
    // and the other is a `conflict`, of two creates of one path one makes it and the other is a
    // `conflict`, and each answer shows the file as its own edit left it.

    // Makes a file (returning its first window) or a folder (returning nothing); folders above it
    // are never made. Throws `forbidden`, `conflict` (something is there), `notFound` (no parent
    // folder), `invalidType` (neither "file" nor "directory"), `tooLarge`, or FileSystemError.
    std::optional<AgentFileContentView> createItem(const CodexProject& project, const AgentCreateFileBody& body);
    // Gives an item a new name in its folder. Throws `forbidden`, `invalidName`, `notFound`,
    // `conflict` (something is at the new name; the move itself never replaces one), or
    // FileSystemError.
    AgentFileTreeEntry renameItem(const CodexProject& project, const QString& path, const QString& newName);
    // Replaces a text file's content when `baseHash` is its current version (exactly, case
    // included) and returns the new first window. Throws the read's errors, `conflict`,
    // `tooLarge`, or FileSystemError.
    AgentFileContentView updateFile(const CodexProject& project, const AgentUpdateFileBody& body);
    // A name a rename may give: not empty, not "." or "..", without "/", "\" or NUL.
    static bool isValidFileName(const QString& name);

    // The holds of the edits and of the trash's moves; for tests that stop one at a known point.
    AgentFileEditLocks& editLocks() { return m_editLocks; }

    // Where the trash-state file is (file mode with a data folder), and the trash folder.
    const std::optional<QString>& trashStateURL() const { return m_trashStateURL; }
    std::optional<QString> trashFolder() const;

private:
    // One move into the trash: the item, and the entry folder and place it goes to.
    struct TrashMove {
        QString resolved;
        QString trashId;
        QString entryFolder;
        QString trashPath;
    };
    // The checks and the place in the trash; nothing is moved yet.
    TrashMove planTrashMove(const CodexProject& project, const QString& path) const;
    // The move itself, and its undoing (false when the item could not be carried back); they
    // touch nothing of the service (any thread).
    static void carryIntoTrash(const TrashMove& move);
    static bool carryBackFromTrash(const TrashMove& move);
    // One move out of the trash: the entry, and the place its item goes back to.
    struct TrashRestore {
        AgentTrashItem item;
        QString destination;
    };
    // The checks that need no walk of the item; nothing is moved yet.
    TrashRestore planTrashRestore(const CodexProject& project, const QString& trashID) const;
    // The move back, or the putting back of what the project lacks, then the removal of the
    // trash's copy and its entry folder; returns what of the copy could not be removed. Touches
    // nothing of the service (any thread).
    static std::optional<FileSystemError> carryOutOfTrash(const TrashRestore& restore);
    // Drops the restored entry, saves the trash and logs what of its copy was left.
    void finishTrashRestore(const AgentTrashItem& item, const std::optional<FileSystemError>& leftover);
    // A purge in three steps: the expired entries are marked as being purged, their copies
    // removed (any thread; the ids of those whose item stays are returned), and the entries of
    // the items gone dropped, which is returned as a count.
    QList<AgentTrashItem> beginTrashPurge(const QDateTime& now);
    static QStringList removeTrashedItems(const QList<AgentTrashItem>& expired);
    int finishTrashPurge(const QList<AgentTrashItem>& expired, const QStringList& keptTrashIDs);
    // The entry of an item moved into the trash.
    AgentTrashItem trashEntry(const CodexProject& project, const TrashMove& move) const;
    // After a move that copied the item whole and could not remove all of the original: the copy
    // gets its entry, so every file of the item can still be reached. Always throws.
    [[noreturn]] void keepPartialMove(const CodexProject& project, const QString& path, const TrashMove& move);
    // Lists and saves the entry; when it cannot be saved it is dropped again and false returned.
    // An entry whose item cannot be carried back is listed again and reaches storage with the
    // next save that succeeds.
    bool storeTrashEntry(const CodexProject& project, const QString& path, const AgentTrashItem& item);

    void loadTrashState();
    // Never throws and reports nothing; a failed save leaves the list changed in memory.
    void saveTrashState();
    // Whether the stored form now matches the list.
    bool writeTrashState();
    bool writeTrashStateToStore();
    bool writeTrashStateToFile();
    static QDateTime distantPast();
    // A listing row from what the file system reports; `undated` stands in for a missing time.
    static AgentFileTreeEntry entryFor(const QString& name, const QString& relative,
                                       const FileManager::ItemStatus& status, const QDateTime& undated);
    // The project folder, folded and link-resolved.
    QString projectRoot(const CodexProject& project) const;

    AppLogger m_logger;
    AgentClock m_clock;
    // The places of the edits and trash moves under way, on whatever threads.
    AgentFileEditLocks m_editLocks;
    std::optional<QString> m_dataFolder;
    std::optional<QString> m_trashStateURL;
    std::optional<ModelContext> m_modelContext;
    QList<AgentTrashItem> m_trashItems;
    // Entries whose items are being moved back off the main thread.
    QSet<QString> m_restoringTrashIDs;
    // Entries whose items are being deleted by a purge.
    QSet<QString> m_purgingTrashIDs;
    // The trash-state file could not be read or decoded: it is moved aside before it is
    // written again.
    bool m_trashStateUnreadable = false;
    // The store's trash entries could not be read at the last try.
    bool m_trashStoreUnread = false;
    // Reads the store's entries again while they are unread; throws ModelStoreError when they
    // still cannot be read.
    void requireTrashRead();
};
