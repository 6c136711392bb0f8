/*
 * Brings a folder to mode 0700 or a file to 0600 and tells what had to be done. A folder is
 * created first and examined only if the name is taken; a file is examined first, because a
 * missing one may only have to be reported. Both check the type with lstat() before the mode is
 * compared.
 */
#include "platform/keychain/OwnerOnlyAccess.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnerOnlyAccess {

namespace {

Outcome failure(int error)
{
    return {Outcome::Kind::Failed, error};
}

Outcome tighten(const QByteArray& path, const struct stat& info, mode_t mode)
{
    // The mask includes the set-ID and sticky bits, so a folder at 01700 does not count as private
    // yet and goes on to chmod().
    if ((info.st_mode & 07777) == mode)
        return {Outcome::Kind::AlreadyPrivate};
    if (::chmod(path.constData(), mode) != 0)
        return failure(errno);
    return {Outcome::Kind::Tightened};
}

} // namespace

Outcome ensureFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken bits away, never added any; 0700 is what is wanted.
        return {Outcome::Kind::Created};
    }
    if (errno != EEXIST)
        return failure(errno);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return failure(errno);
    if (!S_ISDIR(info.st_mode))
        return failure(ENOTDIR);
    return tighten(path, info, 0700);
}

Outcome ensureFile(const QByteArray& path, bool create)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return failure(EINVAL);
        return tighten(path, info, 0600);
    }
    if (errno != ENOENT)
        return failure(errno);
    if (!create)
        return {Outcome::Kind::Missing};
    // O_EXCL makes this fail with EEXIST if the name has appeared since the lstat(), so Created is
    // reported only for a file made here.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return failure(errno);
    ::close(fd);
    return {Outcome::Kind::Created};
}

} // namespace OwnerOnlyAccess
