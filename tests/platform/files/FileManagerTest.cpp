/*
 * Checks that file operations never destroy existing data and that paths are folded as text. The
 * move and write tests work in temporary folders and compare both the error code and the bytes
 * left on disk, since a correct error alone would not show that the old file survived. Small
 * helpers write, read and turn a thrown error into its code.
 */
#include "platform/files/FileManager.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so compare the result with non-empty bytes to prove
// that the file is there.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the code carried by the error, or 0 when nothing is thrown; no errno value is 0.
int errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const FileSystemError& error) {
        return error.code();
    }
    return 0;
}

TEST(FileManagerTest, MoveNeverReplacesWhatIsAtTheDestination)
{
    QTemporaryDir folder;
    const QString base = folder.path();
    struct Case {
        const char* name;
        std::function<void()> layout;
        QString destination;
    };
    write(base + QStringLiteral("/source"), "source");
    const QList<Case> cases = {
        {"a file", [&] { write(base + QStringLiteral("/file"), "file"); }, base + QStringLiteral("/file")},
        {"an empty folder", [&] { QDir(base).mkdir(QStringLiteral("empty")); }, base + QStringLiteral("/empty")},
        {"a dangling link",
         [&] { ASSERT_EQ(::symlink("nowhere", QFile::encodeName(base + QStringLiteral("/dangling")).constData()), 0); },
         base + QStringLiteral("/dangling")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.layout();
        // A plain POSIX rename would silently replace the file and the link. The dangling link
        // also needs a check of the link itself, as one that follows it finds nothing there.
        EXPECT_EQ(errorOf([&] { FileManager::moveItem(base + QStringLiteral("/source"), row.destination); }), EEXIST);
        EXPECT_EQ(read(base + QStringLiteral("/source")), QByteArray("source"));
    }
    EXPECT_EQ(read(base + QStringLiteral("/file")), QByteArray("file"));

    FileManager::moveItem(base + QStringLiteral("/source"), base + QStringLiteral("/moved"));
    EXPECT_EQ(read(base + QStringLiteral("/moved")), QByteArray("source"));
    EXPECT_FALSE(FileManager::itemExists(base + QStringLiteral("/source")));
}

// A write that the file system cuts short (a full disk, here a file-size limit) must fail and
// leave the earlier file whole, never put a truncated copy in its place.
TEST(FileManagerTest, AnAtomicWriteCutShortKeepsThePreviousFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("state.json"));
    FileManager::writeFileAtomically(path, QByteArray(100, 'a'));

    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = original;
    // 150 lies between the 100 old bytes and the 4096 new ones, so the new write starts and is
    // then cut short. Only the soft limit is lowered, so it can be raised again.
    tight.rlim_cur = 150;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const int code = errorOf([&] { FileManager::writeFileAtomically(path, QByteArray(4096, 'b')); });
    // The limit holds for the whole process, so it is lifted before any expectation is checked.
    setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(code, EFBIG);
    EXPECT_EQ(read(path), QByteArray(100, 'a'));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("state.json")})
        << "no temporary file left behind";
}

// A ".." at the root has nothing to remove and stays there: "/a/../.." drops "a", then ends at
// "/".
TEST(FileManagerTest, StandardizedPathFoldsLexically)
{
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("///"), QStringLiteral("/")},
        {QStringLiteral("/a/./b//c/"), QStringLiteral("/a/b/c")},
        {QStringLiteral("/a/../.."), QStringLiteral("/")},
        {QStringLiteral("/../x"), QStringLiteral("/x")},
        {QStringLiteral("/a/ b/../c"), QStringLiteral("/a/c")},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(FileManager::standardizedPath(path), expected) << path.toStdString();
}

} // namespace
