#include "platform/files/FileManager.h"
#include "platform/memory/LargeBuffer.h"
#include "platform/threads/WorkAbandonment.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace FileManager {

namespace {

// The most links one resolution follows, as the kernel's own path walk allows.
constexpr int maximumLinkExpansions = 40;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The folder a link-resolving walk has reached, held open so that each step names only one
// component relative to it.
class ResolvingFolder {
public:
    ResolvingFolder() = default;
    ~ResolvingFolder() { close(); }
    ResolvingFolder(const ResolvingFolder&) = delete;
    ResolvingFolder& operator=(const ResolvingFolder&) = delete;

    int descriptor() const { return m_descriptor; }
    bool openRoot() { return replace(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }
    // Moves into the named folder below (or ".." above); false when it cannot be entered.
    bool enter(const char* name)
    {
        return replace(::openat(m_descriptor, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // What the link `name` in this folder holds; nothing when it cannot be read.
    std::optional<QByteArray> linkTarget(const QByteArray& name, const struct stat& info) const
    {
        std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : 256) + 1);
        ssize_t length;
        while ((length = ::readlinkat(m_descriptor, name.constData(), target.data(), target.size()))
               == ssize_t(target.size())) {
            if (target.size() > size_t(PATH_MAX))
                return std::nullopt;
            target.resize(target.size() * 2);
        }
        if (length < 0)
            return std::nullopt;
        return QByteArray(target.data(), qsizetype(length));
    }

private:
    bool replace(int descriptor)
    {
        if (descriptor < 0)
            return false;
        close();
        m_descriptor = descriptor;
        return true;
    }
    void close()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
    }

    int m_descriptor = -1;
};

[[noreturn]] void fail(const char* operation, const QString& path, int code = errno)
{
    throw FileSystemError(QString::fromLatin1(operation), path, code);
}

std::optional<QDateTime> modificationTime(const struct stat& info)
{
    const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

ItemStatus statusFrom(const struct stat& info)
{
    ItemStatus status;
    if (S_ISREG(info.st_mode))
        status.kind = ItemStatus::Kind::regularFile;
    else if (S_ISDIR(info.st_mode))
        status.kind = ItemStatus::Kind::directory;
    else if (S_ISLNK(info.st_mode))
        status.kind = ItemStatus::Kind::symbolicLink;
    else
        status.kind = ItemStatus::Kind::other;
    status.size = qint64(info.st_size);
    status.modifiedAt = modificationTime(info);
    status.permissions = unsigned(info.st_mode & 07777);
    status.device = quint64(info.st_dev);
    return status;
}

QString childPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Reads a folder's entries. With `skipUnexaminable` an entry that cannot be examined (gone
// since it was listed, say) is left out instead of failing the read.
QList<DirectoryEntry> readEntries(const QString& path, bool skipUnexaminable)
{
    DIR* directory = ::opendir(encoded(path).constData());
    if (!directory)
        fail("read folder", path);
    const int descriptor = ::dirfd(directory);
    QList<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(directory);
        if (!item) {
            const int code = errno;
            ::closedir(directory);
            if (code != 0)
                fail("read folder", path, code);
            break;
        }
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat info;
        if (::fstatat(descriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            if (skipUnexaminable)
                continue;
            ::closedir(directory);
            fail("examine", childPath(path, QFile::decodeName(name)), code);
        }
        entries.append(DirectoryEntry{QFile::decodeName(name), statusFrom(info)});
    }
    return entries;
}

void writeAll(int descriptor, const char* data, qint64 size, const QString& path)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("write", path);
        }
        data += written;
        size -= written;
    }
}

void keepTimes(const QString& path, const struct stat& info, int flags)
{
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, encoded(path).constData(), times, flags);
}

void copyFileContent(const QString& source, const QString& destination, const struct stat& info, bool& created)
{
    const int input = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (input < 0)
        fail("copy", source);
    const int output = ::open(encoded(destination).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output < 0) {
        const int code = errno;
        ::close(input);
        fail("copy", destination, code);
    }
    created = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(input);
            ::close(output);
            fail("copy", source, code);
        }
        try {
            writeAll(output, buffer, count, destination);
        } catch (...) {
            ::close(input);
            ::close(output);
            throw;
        }
    }
    ::close(input);
    const bool kept = ::fchmod(output, info.st_mode & 07777) == 0;
    const int code = errno;
    ::close(output);
    if (!kept)
        fail("copy", destination, code);
    keepTimes(destination, info, 0);
}

// What the link at `path` holds; nothing when it cannot be read.
std::optional<QByteArray> linkText(const QString& path, const struct stat& info)
{
    std::vector<char> target(size_t(info.st_size > 0 ? info.st_size : 256) + 1);
    ssize_t length;
    while ((length = ::readlink(encoded(path).constData(), target.data(), target.size())) == ssize_t(target.size())) {
        if (target.size() > size_t(PATH_MAX)) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(target.size() * 2);
    }
    if (length < 0)
        return std::nullopt;
    return QByteArray(target.data(), qsizetype(length));
}

// Copies one item as it is (a link as a link) to a destination that must not exist. `created`
// tells whether the destination was made, so that a failure can take it away again.
void copyTree(const QString& source, const QString& destination, bool& created)
{
    // A copy nobody waits for any more stops before its next item; the move removes what was
    // copied and leaves the original as it was.
    WorkAbandonment::stopIfAbandoned();
    struct stat info;
    if (::lstat(encoded(source).constData(), &info) != 0)
        fail("copy", source);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(encoded(destination).constData(), 0700) != 0)
            fail("copy", destination);
        created = true;
        for (const DirectoryEntry& entry : readEntries(source, false)) {
            bool childCreated = false;
            copyTree(childPath(source, entry.name), childPath(destination, entry.name), childCreated);
        }
        if (::chmod(encoded(destination).constData(), info.st_mode & 07777) != 0)
            fail("copy", destination);
        keepTimes(destination, info, 0);
    } else if (S_ISLNK(info.st_mode)) {
        const std::optional<QByteArray> target = linkText(source, info);
        if (!target)
            fail("copy", source);
        if (::symlink(target->constData(), encoded(destination).constData()) != 0)
            fail("copy", destination);
        created = true;
        keepTimes(destination, info, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISREG(info.st_mode)) {
        copyFileContent(source, destination, info, created);
    } else {
        // Named pipes and sockets are made anew; a device node needs rights the Agent should
        // not have, and fails here.
        if (::mknod(encoded(destination).constData(), info.st_mode, info.st_rdev) != 0)
            fail("copy", destination);
        created = true;
        keepTimes(destination, info, 0);
    }
}

// Removes the item and everything in it. `ownCopy` is for a copy this file made: its folders took
// their sources' modes, which may forbid reading or removing what they hold, so each is made
// the owner's to change first.
void removeTree(const QString& path, bool ownCopy = false)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0)
        fail("remove", path);
    if (S_ISDIR(info.st_mode)) {
        if (ownCopy && (info.st_mode & S_IRWXU) != S_IRWXU && ::chmod(encoded(path).constData(), S_IRWXU) != 0)
            fail("remove", path);
        for (const DirectoryEntry& entry : readEntries(path, true))
            removeTree(childPath(path, entry.name), ownCopy);
        if (::rmdir(encoded(path).constData()) != 0)
            fail("remove", path);
    } else if (::unlink(encoded(path).constData()) != 0) {
        fail("remove", path);
    }
}

} // namespace

std::optional<ItemStatus> itemStatus(const QString& path)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) == 0)
        return statusFrom(info);
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    fail("examine", path);
}

QString parentPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool itemExists(const QString& path)
{
    struct stat info;
    return ::lstat(encoded(path).constData(), &info) == 0;
}

QString standardizedPath(const QString& path)
{
    QStringList components;
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            if (!components.isEmpty())
                components.removeLast();
            continue;
        }
        components.append(component);
    }
    return QLatin1Char('/') + components.join(QLatin1Char('/'));
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat info;
    if (::stat(encoded(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                        qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool exceedsPathLimit(const QString& path)
{
    // The kernel takes at most PATH_MAX bytes with the closing NUL; anything longer is refused
    // before a single call, so its length never becomes work.
    return path.size() >= PATH_MAX || encoded(path).size() >= PATH_MAX;
}

std::optional<QString> resolvingSymlinks(const QString& path)
{
    if (exceedsPathLimit(path))
        return std::nullopt;
    // Components still to walk, the next one last.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::reverse(pending.begin(), pending.end());
    QString resolved; // empty stands for "/"
    // Where each component of `resolved` starts, so ".." drops one without a search.
    std::vector<qsizetype> componentStarts;
    // Each step looks at one name relative to the folder reached so far, never at the whole
    // path again, so the walk stays linear in the path's length. `resolved` holds no links,
    // so the folder's physical ".." is its lexical parent.
    ResolvingFolder folder;
    if (!folder.openRoot())
        return std::nullopt;
    // How many trailing components of `resolved` lie past what exists as a folder: those are
    // kept as written and nothing below them is looked at.
    qsizetype detached = 0;
    int expansions = 0;
    while (!pending.isEmpty()) {
        const QString component = pending.takeLast();
        if (component == QLatin1String("."))
            continue;
        if (component == QLatin1String("..")) {
            if (componentStarts.empty())
                continue;
            resolved.truncate(componentStarts.back());
            componentStarts.pop_back();
            if (detached > 0)
                --detached;
            else if (!folder.enter(".."))
                return std::nullopt;
            continue;
        }
        const QByteArray name = encoded(component);
        if (detached == 0) {
            struct stat info;
            if (::fstatat(folder.descriptor(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(info.st_mode)) {
                    const std::optional<QByteArray> target = folder.linkTarget(name, info);
                    if (target) {
                        if (++expansions > maximumLinkExpansions)
                            return std::nullopt;
                        const QString text = QFile::decodeName(*target);
                        QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
                        std::reverse(parts.begin(), parts.end());
                        pending.append(parts);
                        if (text.startsWith(QLatin1Char('/'))) {
                            resolved.clear();
                            componentStarts.clear();
                            if (!folder.openRoot())
                                return std::nullopt;
                        }
                        continue;
                    }
                    detached = 1;
                } else if (!S_ISDIR(info.st_mode) || !folder.enter(name.constData())) {
                    detached = 1;
                }
            } else {
                detached = 1;
            }
        } else {
            ++detached;
        }
        componentStarts.push_back(resolved.size());
        resolved += QLatin1Char('/');
        resolved += component;
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

QList<DirectoryEntry> directoryEntries(const QString& path)
{
    return readEntries(path, false);
}

void walkDirectory(const QString& path,
                   const std::function<WalkStep(const QString& itemPath, const DirectoryEntry& entry)>& visit)
{
    struct Folder {
        QString path;
        QList<DirectoryEntry> entries;
        qsizetype next = 0;
    };
    std::vector<Folder> folders;
    try {
        folders.push_back(Folder{path, readEntries(path, true)});
    } catch (const FileSystemError&) {
        return;
    }
    while (!folders.empty()) {
        Folder& folder = folders.back();
        if (folder.next == folder.entries.size()) {
            folders.pop_back();
            continue;
        }
        const DirectoryEntry& entry = folder.entries.at(folder.next++);
        const QString itemPath = childPath(folder.path, entry.name);
        const WalkStep step = visit(itemPath, entry);
        if (step == WalkStep::stop)
            return;
        if (step == WalkStep::proceed && entry.status.isDirectory()) {
            try {
                folders.push_back(Folder{itemPath, readEntries(itemPath, true)});
            } catch (const FileSystemError&) {
                // A folder that cannot be read is passed over.
            }
        }
    }
}

void createDirectory(const QString& path, bool intermediates)
{
    if (::mkdir(encoded(path).constData(), 0777) == 0)
        return;
    const int code = errno;
    if (!intermediates)
        fail("create folder", path, code);
    if (code == EEXIST) {
        struct stat info;
        if (::stat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return;
        fail("create folder", path, code);
    }
    if (code != ENOENT || path == QLatin1String("/"))
        fail("create folder", path, code);
    createDirectory(parentPath(path), true);
    if (::mkdir(encoded(path).constData(), 0777) != 0 && errno != EEXIST)
        fail("create folder", path);
}

void moveItem(const QString& source, const QString& destination)
{
    const QByteArray from = encoded(source);
    const QByteArray to = encoded(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // A file system without the no-replace move: test, then move.
        if (itemExists(destination))
            fail("move", destination, EEXIST);
        if (::rename(from.constData(), to.constData()) == 0)
            return;
        code = errno;
    }
    if (code != EXDEV)
        fail("move", source, code);

    bool created = false;
    try {
        copyTree(source, destination, created);
    } catch (...) {
        if (created) {
            try {
                removeTree(destination, true);
            } catch (const FileSystemError&) {
                // What is left of the copy stays; the original is untouched.
            }
        }
        throw;
    }
    // The copy is whole now; when the original cannot be removed completely, the copy is kept
    // rather than lose the only complete one.
    try {
        removeTree(source);
    } catch (const FileSystemError& error) {
        throw IncompleteMoveError(error);
    }
}

void removeItem(const QString& path)
{
    removeTree(path);
}

void removeOwnItem(const QString& path)
{
    removeTree(path, true);
}

void makeOwnFolderWritable(const QString& path)
{
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) != 0)
        fail("change mode", path);
    if (!S_ISDIR(info.st_mode) || (info.st_mode & S_IRWXU) == S_IRWXU)
        return;
    if (::chmod(encoded(path).constData(), (info.st_mode & 07777) | S_IRWXU) != 0)
        fail("change mode", path);
}

namespace {

// Whether two open regular files hold the same bytes; their sizes are equal.
bool sameBytes(int first, int second)
{
    char left[1 << 15];
    char right[1 << 15];
    for (off_t offset = 0;;) {
        const ssize_t count = ::pread(first, left, sizeof left, offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return ::pread(second, right, 1, offset) == 0;
        ssize_t filled = 0;
        while (filled < count) {
            const ssize_t read = ::pread(second, right + filled, size_t(count - filled), offset + filled);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                return false;
            filled += read;
        }
        if (std::memcmp(left, right, size_t(count)) != 0)
            return false;
        offset += count;
    }
}

bool sameFileContent(const QString& first, const QString& second)
{
    const int left = ::open(encoded(first).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (left < 0)
        return false;
    const int right = ::open(encoded(second).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (right < 0) {
        ::close(left);
        return false;
    }
    struct stat leftInfo;
    struct stat rightInfo;
    const bool same = ::fstat(left, &leftInfo) == 0 && ::fstat(right, &rightInfo) == 0 && S_ISREG(leftInfo.st_mode)
        && S_ISREG(rightInfo.st_mode) && leftInfo.st_size == rightInfo.st_size && sameBytes(left, right);
    ::close(left);
    ::close(right);
    return same;
}

} // namespace

bool holdsTheSame(const QString& first, const QString& second)
{
    struct stat left;
    struct stat right;
    if (::lstat(encoded(first).constData(), &left) != 0 || ::lstat(encoded(second).constData(), &right) != 0)
        return false;
    if ((left.st_mode & S_IFMT) != (right.st_mode & S_IFMT))
        return false;
    if (S_ISREG(left.st_mode))
        return sameFileContent(first, second);
    if (S_ISLNK(left.st_mode)) {
        const std::optional<QByteArray> leftTarget = linkText(first, left);
        return leftTarget && leftTarget == linkText(second, right);
    }
    if (S_ISCHR(left.st_mode) || S_ISBLK(left.st_mode))
        return left.st_rdev == right.st_rdev;
    return true;
}

namespace {

// Opens a regular file for reading, never waiting on it (a named pipe with no writer) and never
// through a link; what is open is checked again, in case the item was swapped meanwhile. The
// descriptor is closed when the object goes.
class RegularFileReader {
public:
    explicit RegularFileReader(const QString& path) : m_path(path)
    {
        if (::lstat(encoded(path).constData(), &m_info) != 0)
            fail("read", path);
        refuseUnlessRegular();
        m_descriptor = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (m_descriptor < 0)
            fail("read", path);
        if (::fstat(m_descriptor, &m_info) != 0) {
            const int code = errno;
            ::close(m_descriptor);
            fail("read", path, code);
        }
        try {
            refuseUnlessRegular();
        } catch (...) {
            ::close(m_descriptor);
            throw;
        }
    }
    ~RegularFileReader() { ::close(m_descriptor); }
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    qint64 size() const { return qMax<qint64>(m_info.st_size, 0); }

    // Up to `maximumBytes` from `offset` on, as far as the file goes; the buffer starts at the
    // size examined and grows only if the file grew since.
    QByteArray read(qint64 offset, qint64 maximumBytes)
    {
        QByteArray bytes;
        bytes.resize(qsizetype(qBound<qint64>(0, size() - offset, maximumBytes)));
        prepareLargeBuffer(bytes.data(), std::size_t(bytes.size()));
        qint64 filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (filled >= maximumBytes)
                    break;
                bytes.resize(qsizetype(qMin<qint64>(maximumBytes, filled + (1 << 16))));
            }
            const ssize_t count =
                ::pread(m_descriptor, bytes.data() + filled, size_t(bytes.size() - filled), off_t(offset + filled));
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                fail("read", m_path);
            }
            if (count == 0)
                break;
            filled += count;
        }
        bytes.resize(qsizetype(filled));
        return bytes;
    }

private:
    void refuseUnlessRegular() const
    {
        if (S_ISDIR(m_info.st_mode))
            fail("read", m_path, EISDIR);
        if (!S_ISREG(m_info.st_mode))
            fail("read", m_path, EINVAL);
    }

    QString m_path;
    struct stat m_info {};
    int m_descriptor = -1;
};

} // namespace

QByteArray readRegularFile(const QString& path, qint64 maximumBytes)
{
    return RegularFileReader(path).read(0, maximumBytes);
}

QByteArray readWholeRegularFile(const QString& path, qint64 maximumBytes)
{
    RegularFileReader reader(path);
    if (reader.size() > maximumBytes)
        fail("read", path, EFBIG);
    QByteArray bytes = reader.read(0, maximumBytes + 1);
    // It grew past the limit while it was read.
    if (bytes.size() > maximumBytes)
        fail("read", path, EFBIG);
    return bytes;
}

namespace {

// `path` with its links followed, and whether the result lies in `folder` (also resolved).
// Nothing when the links loop or a folder on the way cannot be opened.
std::optional<std::pair<QString, bool>> resolvedInsideFolder(const QString& path, const QString& folder)
{
    const std::optional<QString> base = resolvingSymlinks(standardizedPath(folder));
    const std::optional<QString> target = resolvingSymlinks(standardizedPath(path));
    if (!base || !target)
        return std::nullopt;
    const QString prefix = base->endsWith(QLatin1Char('/')) ? *base : *base + QLatin1Char('/');
    return std::pair<QString, bool>(*target, *target == *base || target->startsWith(prefix));
}

} // namespace

FileInsideFolder readFileInsideFolder(const QString& path, const QString& folder, qint64 maximumBytes)
{
    if (!itemExists(path))
        return {};
    const std::optional<std::pair<QString, bool>> resolved = resolvedInsideFolder(path, folder);
    if (!resolved)
        fail("read", path, ELOOP);
    const auto& [target, inside] = *resolved;
    if (!inside)
        return {FileInsideFolder::Outcome::outside, {}};
    if (!itemExists(target))
        return {};
    return {FileInsideFolder::Outcome::read, readWholeRegularFile(target, maximumBytes)};
}

bool existsInsideFolder(const QString& path, const QString& folder)
{
    if (!itemExists(path))
        return false;
    const std::optional<std::pair<QString, bool>> resolved = resolvedInsideFolder(path, folder);
    return resolved && resolved->second && itemExists(resolved->first);
}

QByteArray readRegularFileRange(const QString& path, qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0)
        fail("read", path, EINVAL);
    return RegularFileReader(path).read(offset, length);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    std::optional<unsigned> permissions;
    struct stat info;
    if (::lstat(encoded(path).constData(), &info) == 0 && S_ISREG(info.st_mode))
        permissions = unsigned(info.st_mode & 07777);

    const QString folder = parentPath(path);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString temporary;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        temporary = childPath(folder, QLatin1Char('.') + name + QLatin1Char('.')
                                          + QString::number(QRandomGenerator::global()->generate64(), 36));
        // A new file gets the usual permissions (0666 less the umask).
        descriptor = ::open(encoded(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && (errno != EEXIST || attempt > 100))
            fail("write", path);
    }
    try {
        writeAll(descriptor, bytes.constData(), bytes.size(), path);
        if (permissions && ::fchmod(descriptor, *permissions) != 0)
            fail("write", path);
        if (::fsync(descriptor) != 0)
            fail("write", path);
        const int closed = ::close(descriptor);
        descriptor = -1;
        if (closed != 0)
            fail("write", path);
        if (::rename(encoded(temporary).constData(), encoded(path).constData()) != 0)
            fail("write", path);
    } catch (...) {
        if (descriptor >= 0)
            ::close(descriptor);
        ::unlink(encoded(temporary).constData());
        throw;
    }
}

} // namespace FileManager
