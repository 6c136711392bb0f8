/*
 * Checks the order in which a tool is looked up: explicit candidate paths first, then the search
 * folders, with anything that is not an executable file passed over. One temporary tree serves all
 * the cases.
 */
#include "platform/process/ExecutableLocator.h"
#include "support/FakeExecutable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ExecutableLocatorTest, FirstExecutableCandidateThenFirstMatchOnTheSearchFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* folder : {"a", "b", "c", "tool"})
        QDir(dir.path()).mkpath(QString::fromLatin1(folder));
    const QString inA = testsupport::writeFakeExecutable(dir.filePath(QStringLiteral("a")), QStringLiteral("tool"), "true");
    const QString inB = testsupport::writeFakeExecutable(dir.filePath(QStringLiteral("b")), QStringLiteral("tool"), "true");
    // Created by a plain open, so it has the right name but no execute permission.
    const QString plain = dir.filePath(QStringLiteral("c/tool"));
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString missing = dir.filePath(QStringLiteral("missing/tool"));
    // A directory, which often carries the execute bit, so a check of permissions alone would
    // accept it.
    const QString folderNamedLikeTheTool = dir.filePath(QStringLiteral("tool"));

    struct Case {
        const char* name;
        ExecutableLocator locator;
        std::optional<QString> found;
    };
    // In the second case both candidates fail, "c" holds just the non-executable file, and "b"
    // wins because it comes before "a".
    const Case cases[] = {
        {"first executable candidate wins", {{missing, plain, inB, inA}, QStringLiteral("tool"), {dir.filePath(QStringLiteral("a"))}}, inB},
        {"search folders in order after the candidates",
         {{missing, folderNamedLikeTheTool}, QStringLiteral("tool"),
          {dir.filePath(QStringLiteral("c")), dir.filePath(QStringLiteral("b")), dir.filePath(QStringLiteral("a"))}},
         inB},
        {"relative search folders are ignored", {{}, QStringLiteral("tool"), {QStringLiteral("a"), QStringLiteral(".")}}, std::nullopt},
        {"nothing anywhere", {{missing}, QStringLiteral("tool"), {dir.filePath(QStringLiteral("c"))}}, std::nullopt},
    };
    // Makes the relative folder "a" point at one that really holds the tool; otherwise that case
    // would pass simply because nothing was there.
    QDir::setCurrent(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.locator.locate(), c.found);
    }
}

} // namespace
