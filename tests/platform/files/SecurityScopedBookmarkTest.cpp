/*
 * Checks bookmarks that remember a folder as bytes and later resolve to its path, along with a
 * staleness flag. The tests make a bookmark, change the folder or the bytes, and resolve again: a
 * replaced folder still resolves but is stale, while a missing folder or damaged bytes give no
 * result. Creating a bookmark of nothing throws instead. Access counting is checked separately and
 * works by path alone.
 */
#include "platform/files/SecurityScopedBookmark.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts a new folder at the path of an old one. The new folder is made while the old one still
// exists, so the two can never share an inode.
void replaceFolder(const QString& path)
{
    const QString replacement = path + QStringLiteral(".new");
    ASSERT_TRUE(QDir().mkpath(replacement));
    ASSERT_TRUE(QDir(path).removeRecursively());
    ASSERT_TRUE(QDir().rename(replacement, path));
}

TEST(SecurityScopedBookmarkTest, ResolvesToTheFolderItWasMadeOf)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("codex home"));
    ASSERT_TRUE(QDir().mkpath(folder));

    const auto resolved = SecurityScopedBookmark::resolve(SecurityScopedBookmark::create(folder));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->isStale);
}

TEST(SecurityScopedBookmarkTest, AFolderReplacedAtTheSamePathResolvesStale)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("codex"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bookmark = SecurityScopedBookmark::create(folder);

    replaceFolder(folder);

    // The path exists again, so a check by path alone would call this bookmark fresh; it has to
    // notice that the folder behind it is another one.
    const auto resolved = SecurityScopedBookmark::resolve(bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_TRUE(resolved->isStale);
    // A bookmark made again of the path is fresh.
    EXPECT_FALSE(SecurityScopedBookmark::resolve(SecurityScopedBookmark::create(folder))->isStale);
}

TEST(SecurityScopedBookmarkTest, AFolderThatIsGoneDoesNotResolve)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("codex"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bookmark = SecurityScopedBookmark::create(folder);
    ASSERT_TRUE(QDir(folder).removeRecursively());

    EXPECT_FALSE(SecurityScopedBookmark::resolve(bookmark));
}

TEST(SecurityScopedBookmarkTest, BytesThatAreNoBookmarkDoNotResolve)
{
    QTemporaryDir dir;
    // Starting from a valid bookmark means that each altered copy below is refused for its
    // alteration. The last row declares a length far beyond the 16 bytes that follow, so the
    // length has to be checked against what is there.
    const QByteArray good = SecurityScopedBookmark::create(dir.path());
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"a plain path", dir.path().toUtf8()},
        {"cut short", good.left(good.size() - 3)},
        {"trailing bytes", good + QByteArrayLiteral("x")},
        {"another magic", QByteArray(good).replace("OSTREL-BOOKMARK-1", "OSTREL-BOOKMARK-9")},
        {"huge declared length", QByteArray::fromHex("7fffffff") + QByteArray(16, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(SecurityScopedBookmark::resolve(c.bytes)) << c.name;
}

TEST(SecurityScopedBookmarkTest, MakingABookmarkOfNothingThrows)
{
    QTemporaryDir dir;
    // An empty path is refused with the same kind as a missing folder.
    for (const QString& path : {dir.filePath(QStringLiteral("missing")), QString()}) {
        try {
            SecurityScopedBookmark::create(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const SecurityScopedBookmarkError& error) {
            EXPECT_EQ(error.kind, SecurityScopedBookmarkError::Kind::CannotCreate);
        }
    }
}

TEST(SecurityScopedBookmarkTest, AccessIsCountedUntilEveryStartIsStopped)
{
    // The counts outlive this test, as the calls are static, so the path should be one no other
    // test uses.
    const QString path = QStringLiteral("/access/counted");
    EXPECT_TRUE(SecurityScopedBookmark::startAccessing(path));
    EXPECT_TRUE(SecurityScopedBookmark::startAccessing(path));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(path), 2);
    SecurityScopedBookmark::stopAccessing(path);
    SecurityScopedBookmark::stopAccessing(path);
    // One stop more than there were starts: the count stays at 0 and does not fall to -1, which
    // would swallow the next start.
    SecurityScopedBookmark::stopAccessing(path);
    EXPECT_EQ(SecurityScopedBookmark::accessCount(path), 0);
}

} // namespace
