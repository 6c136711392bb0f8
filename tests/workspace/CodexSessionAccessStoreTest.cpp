/*
 * Tests how the store keeps a folder as a bookmark in the user defaults and turns it back into a
 * path. The fixture gives the store and the test the same defaults, so a test can save through the
 * store and then look at the raw bytes under the key. Resolving may rewrite a stale bookmark, but
 * a failed resolve or a failed save must leave the stored bytes as they were.
 */
#include "workspace/scanner/CodexSessionAccessStore.h"

#include "platform/files/SecurityScopedBookmark.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CodexSessionAccessStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString defaultsFile = dir.filePath(QStringLiteral("defaults.ini"));
    UserDefaults defaults = UserDefaults::atFile(defaultsFile);
    CodexSessionAccessStore store{defaults};
    const QString key = QStringLiteral("agent.codex.session-store.bookmark");

    QString makeFolder(const QString& name)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
};

TEST_F(CodexSessionAccessStoreTest, NothingStoredResolvesToNothingAndWritesNothing)
{
    EXPECT_EQ(store.bookmarkKey(), key);
    EXPECT_FALSE(store.resolveBookmark());
    EXPECT_FALSE(defaults.contains(key));
}

TEST_F(CodexSessionAccessStoreTest, ASavedFolderResolvesOnTheNextLaunch)
{
    const QString first = makeFolder(QStringLiteral("first"));
    const QString second = makeFolder(QStringLiteral("second"));
    store.saveBookmark(first);
    store.saveBookmark(second);
    // The second store opens the same file through its own defaults, so the values must be on disk
    // first.
    defaults.sync();

    CodexSessionAccessStore nextLaunch(UserDefaults::atFile(defaultsFile));
    EXPECT_EQ(nextLaunch.resolveBookmark(), second);
}

TEST_F(CodexSessionAccessStoreTest, AStaleBookmarkIsStoredAgainAndStillResolves)
{
    const QString folder = makeFolder(QStringLiteral("codex"));
    store.saveBookmark(folder);
    const QByteArray old = *defaults.data(key);

    // The replacement is made while the old folder still exists, so the two are distinct
    // directories. After the rename the path is the same but the directory behind it is another
    // one, which makes the bookmark stale.
    const QString replacement = makeFolder(QStringLiteral("codex.new"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().rename(replacement, folder));

    EXPECT_EQ(store.resolveBookmark(), folder);
    const QByteArray refreshed = *defaults.data(key);
    EXPECT_NE(refreshed, old);
    EXPECT_FALSE(SecurityScopedBookmark::resolve(refreshed)->isStale);
}

TEST_F(CodexSessionAccessStoreTest, AGoneOrDamagedBookmarkResolvesToNothingAndStaysStored)
{
    const QString folder = makeFolder(QStringLiteral("codex"));
    store.saveBookmark(folder);
    const QByteArray saved = *defaults.data(key);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(store.resolveBookmark());
    // The second call shows that the first failure did not change the outcome.
    EXPECT_FALSE(store.resolveBookmark());
    EXPECT_EQ(defaults.data(key), saved);

    defaults.setData(key, QByteArrayLiteral("damaged"));
    EXPECT_FALSE(store.resolveBookmark());
    EXPECT_EQ(defaults.data(key), QByteArrayLiteral("damaged"));
}

TEST_F(CodexSessionAccessStoreTest, AFailedSaveKeepsTheEarlierBookmark)
{
    const QString folder = makeFolder(QStringLiteral("codex"));
    store.saveBookmark(folder);
    // The folder was never created, so no bookmark can be made for it.
    EXPECT_THROW(store.saveBookmark(dir.filePath(QStringLiteral("missing"))), SecurityScopedBookmarkError);
    EXPECT_EQ(store.resolveBookmark(), folder);
}

} // namespace
