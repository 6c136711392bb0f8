#pragma once

#include "platform/files/FileSystemError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The file-system calls of the services that work on the user's own files (project files and
// their trash). Paths are absolute. Nothing here follows a symbolic link unless it says so: a
// link is examined, moved, copied and removed as the link itself. Failures throw
// FileSystemError with the system's error number. Stateless; any thread.
namespace FileManager {

// What lstat reports of one item.
struct ItemStatus {
    enum class Kind { regularFile, directory, symbolicLink, other };
    Kind kind = Kind::other;
    qint64 size = 0;
    // Content modification time, to the millisecond, UTC.
    std::optional<QDateTime> modifiedAt;
    // Permission bits (mode & 07777).
    unsigned permissions = 0;
    // The file system the item lives on.
    quint64 device = 0;

    bool isDirectory() const { return kind == Kind::directory; }
};

// The item at `path` itself; nothing when there is none (also when a folder on the way is
// missing or is a file). Other failures (no permission to look, a name too long) throw.
std::optional<ItemStatus> itemStatus(const QString& path);

// What tells one state of a file from another without reading it: the item it is on disk, its
// size and its modification time to the nanosecond.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;

    bool isSameItem(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` names, links followed: one stat call. Nothing when there is
// nothing there or it cannot be examined. Never throws.
std::optional<FileIdentity> fileIdentity(const QString& path);

// The folder that holds `path` ("/" for a top-level item and for "/" itself).
QString parentPath(const QString& path);

// Whether anything is at `path`, a dangling link included. Never throws.
bool itemExists(const QString& path);

// `path` with ".", ".." and repeated or trailing separators folded away, lexically; ".." at
// the top stays at "/". `path` must be absolute.
QString standardizedPath(const QString& path);

// `path` (absolute, standardised) with every symbolic link on it replaced by what it points to,
// as far as the items exist; the missing rest is kept as written. A link whose target is
// missing is followed all the same, so the result names the place a write through it would
// reach. Nothing when links loop (or nest deeper than the system allows), when a folder on the
// way cannot be opened, or when `path` exceeds the system's limit (exceedsPathLimit). Each step
// looks at one component, so the cost is linear in the path's length.
std::optional<QString> resolvingSymlinks(const QString& path);

// Whether `path` is too long for the system to take (PATH_MAX bytes or more, encoded): such a
// path names nothing and is refused before any file-system work.
bool exceedsPathLimit(const QString& path);

struct DirectoryEntry {
    QString name;
    ItemStatus status;
};

// The entries of the folder other than "." and "..", in the order the system lists them.
// Throws when the folder cannot be read or an entry cannot be examined.
QList<DirectoryEntry> directoryEntries(const QString& path);

// What a walk does after an entry.
enum class WalkStep { proceed, skipDescendants, stop };

// Visits every item below `path` (not `path` itself) before its siblings' descendants: an entry,
// then, when it is a folder and the visitor says proceed, everything inside it. Links to
// folders are never entered; folders that cannot be read are passed over. One folder is open
// at a time, however deep the tree. Throws only what the visitor throws.
void walkDirectory(const QString& path,
                   const std::function<WalkStep(const QString& itemPath, const DirectoryEntry& entry)>& visit);

// Creates the folder; with `intermediates` also every missing folder above it, and an existing
// folder is then no failure.
void createDirectory(const QString& path, bool intermediates);

// Moves the item to `destination`, which must not exist: an item already there is never
// replaced (EEXIST), even one that appears while the move runs. Between file systems the item
// is copied (links kept as links, permission bits and modification times kept) and the original
// removed afterwards; a failed copy is taken away again and leaves the original untouched. So
// is a copy whose work was abandoned (WorkAbandonment.h), which stops before its next item and
// throws WorkAbandoned. A whole copy whose original cannot be removed completely is kept, and
// IncompleteMoveError thrown.
void moveItem(const QString& source, const QString& destination);

// Removes the item; a folder with everything inside it.
void removeItem(const QString& path);

// The same for an item the Agent holds for itself (what its trash keeps): a copy's folders took
// the modes of what was copied, which may forbid changing what they hold, so each folder is
// first given its owner's full rights. Links are removed, never followed.
void removeOwnItem(const QString& path);

// Gives the folder at `path`, an item the Agent holds for itself, its owner's full rights, so that
// what it holds can be moved out; anything but a folder is left as it is.
void makeOwnFolderWritable(const QString& path);

// Whether one item stands for the other as it is: two regular files with the same bytes, two
// links with the same target text, two folders (what they hold is not looked at), or two other
// items of one kind (pipes, sockets; device nodes of one device). Links are never followed;
// false when either is missing or cannot be read. Reads both files whole at worst.
bool holdsTheSame(const QString& first, const QString& second);

// The contents of a regular file, at most `maximumBytes` of them. Anything but a regular file
// fails with EISDIR (a folder) or EINVAL without being read, and is never waited on (a named
// pipe with no writer).
QByteArray readRegularFile(const QString& path, qint64 maximumBytes);

// The whole contents of a regular file of at most `maximumBytes`, opened as readRegularFile
// opens. A larger file, or one that grows past the limit while it is read, fails with EFBIG;
// the size is looked at before anything is read, so a large file costs no memory.
QByteArray readWholeRegularFile(const QString& path, qint64 maximumBytes);

// What readFileInsideFolder found at a path.
struct FileInsideFolder {
    enum class Outcome {
        read,
        // Nothing there, or a link that leads to nothing: no file at all rather than a bad one.
        missing,
        // A link on the way leads out of the folder; nothing was read.
        outside,
    };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
};

// The whole contents of the file at `path`, a regular file of at most `maximumBytes`, where
// `path` lies in `folder` (a folder the person chose, so links in it are theirs: a monorepo's
// shared manifest, a generated one). Links on the way are followed as long as what they lead to
// lies inside `folder`; the file is then opened as readWholeRegularFile opens it. Anything but a
// regular file, a larger one, or links that loop fail as readWholeRegularFile fails.
FileInsideFolder readFileInsideFolder(const QString& path, const QString& folder, qint64 maximumBytes);

// Whether `path` names an existing item once every link on it is followed, within `folder` as
// readFileInsideFolder follows them: a dangling link, or one that leads out of the folder, names
// nothing. Never throws.
bool existsInsideFolder(const QString& path, const QString& folder);

// Up to `length` bytes of a regular file from `offset` on, read by position: fewer where the
// file ends, none at or past its end. Opened as readRegularFile opens; a negative offset or
// length fails with EINVAL. No descriptor stays open afterwards.
QByteArray readRegularFileRange(const QString& path, qint64 offset, qint64 length);

// Writes `bytes` to a file beside `path` and puts it in place of `path` in one step, so a reader
// sees the old or the new content. An existing file keeps its permission bits.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace FileManager
