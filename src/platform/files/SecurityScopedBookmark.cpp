/*
 * Turns a path into bytes that record where the item is and which item it was, and later checks
 * those bytes against the disk. create() and resolve() both take the identity from the same stat
 * call, so their results compare directly. Access counting is separate: it is keyed by the path
 * string and does not look at bookmarks.
 */
#include "platform/files/SecurityScopedBookmark.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace {

// Bumped whenever the layout below changes; older bytes then stop resolving rather than
// resolving to something wrong.
const QByteArray bookmarkMagic = QByteArrayLiteral("OSTREL-BOOKMARK-1");

struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
};

// stat follows links, so a path that ends in a link is identified by the link's target, and
// pointing the link elsewhere makes the bookmark stale.
std::optional<Identity> identityOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Identity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
}

QHash<QString, int>& accessCounts()
{
    static QHash<QString, int> counts;
    return counts;
}

} // namespace

namespace SecurityScopedBookmark {

QByteArray create(const QString& path)
{
    if (path.isEmpty())
        throw SecurityScopedBookmarkError(SecurityScopedBookmarkError::Kind::CannotCreate);
    const QString absolutePath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const std::optional<Identity> identity = identityOf(absolutePath);
    if (!identity)
        throw SecurityScopedBookmarkError(SecurityScopedBookmarkError::Kind::CannotCreate);

    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Pinned to the version resolve() reads with, so the encoding does not shift with the Qt
    // release.
    stream.setVersion(QDataStream::Qt_6_0);
    stream << bookmarkMagic << absolutePath << identity->device << identity->inode;
    return bytes;
}

std::optional<Resolved> resolve(const QByteArray& bookmark)
{
    QDataStream stream(bookmark);
    stream.setVersion(QDataStream::Qt_6_0);
    QByteArray magic;
    QString path;
    Identity recorded;
    stream >> magic >> path >> recorded.device >> recorded.inode;
    // Leftover bytes after the last field are refused too, so only the exact layout create()
    // writes is accepted.
    if (stream.status() != QDataStream::Ok || magic != bookmarkMagic || !stream.atEnd() || path.isEmpty()
        || !QDir::isAbsolutePath(path))
        return std::nullopt;

    const std::optional<Identity> current = identityOf(path);
    if (!current)
        return std::nullopt;
    const bool isStale = current->device != recorded.device || current->inode != recorded.inode;
    return Resolved{path, isStale};
}

bool startAccessing(const QString& path)
{
    ++accessCounts()[path];
    return true;
}

void stopAccessing(const QString& path)
{
    auto found = accessCounts().find(path);
    if (found == accessCounts().end())
        return;
    // The entry goes once its count reaches zero: two starts and one stop leave 1, a second stop
    // removes the path. Callers must pass the same spelling of the path to both.
    if (--found.value() <= 0)
        accessCounts().erase(found);
}

int accessCount(const QString& path)
{
    return accessCounts().value(path, 0);
}

} // namespace SecurityScopedBookmark
