/*
 * Keeps each keychain item as one file whose path is worked out afresh on every call from the
 * folder, the service and the account. Adding and updating take the same route: the folders are
 * ensured, the bytes are written and synced to a temporary file in the service folder, and that
 * file is then moved onto the item's name. Adding links it, which refuses an existing name, while
 * updating renames it, which replaces one. Reading and removing go straight to the item's path and
 * create no folders.
 */
#include "platform/keychain/FileKeychainBackend.h"

#include "platform/crypto/Base64URL.h"
#include "platform/crypto/Digest.h"
#include "platform/keychain/OwnerOnlyAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves room under the usual 255-byte limit of a file name.
constexpr int longestEncodedName = 200;

std::int32_t failure(int error)
{
    // errno values are positive, so the negated one can be taken neither for success (0) nor for
    // the keychain's own statuses: EACCES (13) becomes -13, far from -25300.
    return -std::int32_t(error);
}

// Creates the folder with mode 0700, or tightens an existing one to it.
std::int32_t ensurePrivateFolder(const QByteArray& path)
{
    const OwnerOnlyAccess::Outcome outcome = OwnerOnlyAccess::ensureFolder(path);
    return outcome.failed() ? failure(outcome.error) : KeychainStatus::success;
}

bool writeAll(int fd, const QByteArray& data)
{
    // write() may take fewer bytes than it was given, so each round goes on from what is already
    // out: when 4 of 10 bytes were taken, the next call gets the remaining 6 from offset 4. Empty
    // data skips the loop and counts as written.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// Makes the rename or link that just happened in this folder survive a crash.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes the bytes to a fresh 0600 file in the folder and returns its path, or a status.
std::int32_t writeTemporary(const QByteArray& folder, const QByteArray& data, QByteArray& path)
{
    // The temporary file lies beside the item because link() and rename() work only within one
    // file system. Encoded names begin with "i" or "h", so a name beginning with ".tmp-" never
    // meets an item's.
    QByteArray pattern = folder + "/.tmp-XXXXXX";
    const int fd = ::mkstemp(pattern.data()); // mkstemp creates the file with mode 0600
    if (fd < 0)
        return failure(errno);
    if (!writeAll(fd, data) || ::fsync(fd) != 0) {
        // Kept before the clean-up, since close() and unlink() may set errno themselves.
        const int error = errno;
        ::close(fd);
        ::unlink(pattern.constData());
        return failure(error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(pattern.constData());
        return failure(error);
    }
    // mkstemp() has replaced the X's in place, so the pattern is now the real path. From here on
    // the caller has to move or unlink the file; on failure it is already gone and path is left
    // untouched.
    path = pattern;
    return KeychainStatus::success;
}

struct ItemPath {
    QByteArray root;
    QByteArray serviceFolder;
    QByteArray item;
};

ItemPath itemPath(const QString& folder, const QString& service, const QString& account)
{
    ItemPath path;
    path.root = QFile::encodeName(QDir::cleanPath(folder));
    path.serviceFolder = path.root + '/' + FileKeychainBackend::encodedName(service).toLatin1();
    path.item = path.serviceFolder + '/' + FileKeychainBackend::encodedName(account).toLatin1();
    return path;
}

std::int32_t ensureFolders(const ItemPath& path)
{
    // The folders above the keychain are ordinary ones (normally the data folder).
    const QString parent = QFileInfo(QFile::decodeName(path.root)).path();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent))
        return failure(ENOENT);
    // The root comes before the service folder because mkdir() creates only the last part of a
    // path.
    if (const auto status = ensurePrivateFolder(path.root); status != KeychainStatus::success)
        return status;
    return ensurePrivateFolder(path.serviceFolder);
}

} // namespace

FileKeychainBackend::FileKeychainBackend(QString folder) : m_folder(std::move(folder)) {}

QString FileKeychainBackend::encodedName(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    // 147 bytes encode to 196 characters and fit with the prefix, while 150 bytes encode to 200,
    // make 201 and are stored as a hash of 65 characters. The prefix keeps the two forms apart and
    // gives even an empty name a file name, "i". The base64url alphabet has neither a slash nor a
    // dot, so the result is always a single path component.
    const QString encoded = QLatin1Char('i') + base64URLEncode(utf8);
    if (encoded.size() <= longestEncodedName)
        return encoded;
    return QLatin1Char('h')
        + QString::fromLatin1(sha256(utf8).toHex());
}

KeychainBackend::CopyResult FileKeychainBackend::copyMatching(const QString& service, const QString& account)
{
    const ItemPath path = itemPath(m_folder, service, account);
    // With O_NOFOLLOW a symbolic link under the item's name makes the open fail instead of being
    // read through.
    const int fd = ::open(path.item.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {errno == ENOENT || errno == ENOTDIR ? KeychainStatus::itemNotFound : failure(errno), std::nullopt};

    CopyResult result;
    struct stat info {};
    // Asked of the open descriptor rather than the path, so the type checked belongs to the very
    // file that is read below.
    if (::fstat(fd, &info) != 0) {
        result.status = failure(errno);
    } else if (S_ISREG(info.st_mode)) {
        QByteArray data;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result.status = failure(errno);
                break;
            }
            if (n == 0) {
                // Set only at the end of the file, so a read that fails halfway hands out no
                // partial value. An empty file gives a present byte string of length zero, not an
                // absent one.
                result.data = data;
                break;
            }
            data.append(buffer, n);
        }
    }
    // Anything but a regular file answers without a byte string.
    ::close(fd);
    return result;
}

std::int32_t FileKeychainBackend::add(const QString& service, const QString& account, const QByteArray& data)
{
    const ItemPath path = itemPath(m_folder, service, account);
    if (const auto status = ensureFolders(path); status != KeychainStatus::success)
        return status;
    QByteArray temporary;
    if (const auto status = writeTemporary(path.serviceFolder, data, temporary); status != KeychainStatus::success)
        return status;
    // link() never replaces an existing name, so two adders cannot both succeed.
    const int linked = ::link(temporary.constData(), path.item.constData());
    // Taken before the unlink(), which may change errno. The temporary name goes in either case:
    // after a successful link the bytes live on under the item's name.
    const int error = errno;
    ::unlink(temporary.constData());
    if (linked != 0)
        return error == EEXIST ? KeychainStatus::duplicateItem : failure(error);
    syncFolder(path.serviceFolder);
    return KeychainStatus::success;
}

std::int32_t FileKeychainBackend::update(const QString& service, const QString& account, const QByteArray& data)
{
    const ItemPath path = itemPath(m_folder, service, account);
    struct stat info {};
    // Looked up before the folders are ensured, so updating a missing item leaves no folders
    // behind. KeychainStore::write relies on itemNotFound here to go on to add().
    if (::lstat(path.item.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? KeychainStatus::itemNotFound : failure(errno);
    if (const auto status = ensureFolders(path); status != KeychainStatus::success)
        return status;
    QByteArray temporary;
    if (const auto status = writeTemporary(path.serviceFolder, data, temporary); status != KeychainStatus::success)
        return status;
    if (::rename(temporary.constData(), path.item.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(error);
    }
    syncFolder(path.serviceFolder);
    return KeychainStatus::success;
}

std::int32_t FileKeychainBackend::remove(const QString& service, const QString& account)
{
    const ItemPath path = itemPath(m_folder, service, account);
    // A missing service folder also gives ENOENT, so removing from a service that never stored
    // anything answers itemNotFound.
    if (::unlink(path.item.constData()) != 0)
        return errno == ENOENT || errno == ENOTDIR ? KeychainStatus::itemNotFound : failure(errno);
    syncFolder(path.serviceFolder);
    return KeychainStatus::success;
}
