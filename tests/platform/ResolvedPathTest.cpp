/*
 * Checks two path helpers: one that follows links in whatever part of a path exists and keeps the
 * missing rest, and one that tells whether a path lies at or below a folder. The first runs
 * against real folders and links, which the fixture builds anew for each test. The second is given
 * fixed paths and depends on no fixture.
 */
#include "platform/ResolvedPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A folder "real/sub", a link "link" to "real", and a link "away" to a folder outside.
struct ResolvedPathFixture : ::testing::Test {
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QString root;
    QString outside;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && elsewhere.isValid());
        // The temporary folder may itself sit behind a link. Without its canonical form here, the
        // expected paths built from root would differ from the resolved ones.
        root = QFileInfo(dir.path()).canonicalFilePath();
        outside = QFileInfo(elsewhere.path()).canonicalFilePath();
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("real/sub")));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link")));
        ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/away")));
    }
};

TEST_F(ResolvedPathFixture, LinksOfTheExistingPartResolveAndTheMissingRestIsKept)
{
    const struct {
        const char* given;
        QString expected;
    } rows[] = {
        {"real/sub", root + QStringLiteral("/real/sub")},
        {"link/sub", root + QStringLiteral("/real/sub")},
        {"link/missing/file.txt", root + QStringLiteral("/real/missing/file.txt")},
        {"away/new", outside + QStringLiteral("/new")},
        // ".." is taken away before links are followed, as in the text itself.
        {"away/../real//./sub/", root + QStringLiteral("/real/sub")},
        {"nothing/here", root + QStringLiteral("/nothing/here")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(resolvedPath(root + QLatin1Char('/') + QString::fromUtf8(row.given)), row.expected) << row.given;
}

TEST(PathIsInside, ComparesWholeComponents)
{
    EXPECT_TRUE(pathIsInside(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
    EXPECT_TRUE(pathIsInside(QStringLiteral("/a/b/c"), QStringLiteral("/a/b")));
    // The root already ends in a separator, so adding another before comparing would miss this
    // case.
    EXPECT_TRUE(pathIsInside(QStringLiteral("/a/b"), QStringLiteral("/")));
    // A bare prefix test would accept this one, since "/a/bc" starts with "/a/b"; the match has to
    // end at a component's end.
    EXPECT_FALSE(pathIsInside(QStringLiteral("/a/bc"), QStringLiteral("/a/b")));
    EXPECT_FALSE(pathIsInside(QStringLiteral("/a"), QStringLiteral("/a/b")));
}

} // namespace
