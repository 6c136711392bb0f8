/*
 * Lays out files, folders, links and a pipe in a project on disk and checks what a file service
 * lists, reads and counts there. Each test builds its tree first, sets modification times where it
 * compares them, and then calls the service with a path relative to the project. Refusals by the
 * service's own rules arrive as errors with a kind, while a folder or a pipe given to the reader
 * surfaces as a file system error with its errno code. Several tests sit exactly on a limit and
 * one step past it, so the limits are part of what is fixed here.
 */
#include "projectops/files/AgentFileService.h"
#include "projectops/files/AgentFileServiceError.h"

#include "core/text/Hashing.h"
#include "platform/files/FileSystemError.h"

#include "ProjectFilesFixture.h"
#include "support/TestSupport.h"

#include <QtConcurrent/QtConcurrent>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets the access and modification times to the same whole second. A link is stamped itself and
// not its target, which the snapshot test relies on. A failed assertion leaves just this helper,
// so the calling test goes on but is marked as failed.
void setModificationTime(const QString& path, qint64 secondsSinceEpoch)
{
    const struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Keeps the order in which the service returned the entries, so comparing the result checks the
// sorting as well as the names.
QStringList namesOf(const QList<AgentFileTreeEntry>& entries)
{
    QStringList names;
    for (const AgentFileTreeEntry& entry : entries)
        names.append(entry.name);
    return names;
}

// The fixture is declared before the service because the service is built from its data folder.
class AgentFileBrowsingTest : public ::testing::Test {
protected:
    ProjectFilesFixture files;
    AgentFileService service{std::optional<QString>(files.dataFolder)};
};

TEST_F(AgentFileBrowsingTest, ListsOneLevelFoldersFirstWithoutHiddenEntries)
{
    // Each file holds five bytes, which is the size expected for "alpha" below. The names mix
    // case, numbers and leading dots to exercise the sorting and the hiding.
    for (const char* name : {"file10", "file2", "Zeta", "alpha", ".env", "sub/inner.txt", ".git/HEAD"})
        ProjectFilesFixture::write(files.inProject(QString::fromLatin1(name)), "12345");
    QDir(files.project.canonicalPath).mkdir(QStringLiteral("B-dir"));
    QDir(files.project.canonicalPath).mkdir(QStringLiteral("a-dir"));
    ProjectFilesFixture::link(QStringLiteral("sub"), files.inProject(QStringLiteral("linked-dir")));
    // The time is set after the file is written, since a later write would replace it.
    setModificationTime(files.inProject(QStringLiteral("alpha")), 1700000000);

    const QList<AgentFileTreeEntry> entries = service.listDirectory(files.project, QStringLiteral("/"));
    // Folders come first, and within each group letter case is ignored and numbers compare by
    // value: "file2" precedes "file10", and "Zeta" comes last although a capital Z sorts before
    // small letters by byte. The link stands among the files.
    EXPECT_EQ(namesOf(entries), (QStringList{"a-dir", "B-dir", "sub", "alpha", "file2", "file10", "linked-dir", "Zeta"}));
    const AgentFileTreeEntry& alpha = entries.at(3);
    EXPECT_EQ(alpha.path, QStringLiteral("alpha"));
    EXPECT_EQ(alpha.type, QStringLiteral("file"));
    EXPECT_EQ(alpha.size, 5);
    EXPECT_EQ(alpha.modifiedAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(entries.at(2).type, QStringLiteral("directory"));
    // A folder has no size at all, which is different from a size of zero.
    EXPECT_FALSE(entries.at(2).size.has_value());
    // The link is described as itself, not as the folder it points to.
    EXPECT_EQ(entries.at(6).type, QStringLiteral("file"));

    // The trailing slash is accepted and does not turn up doubled in the paths of the entries,
    // which stay relative to the project and not to the listed folder.
    const QList<AgentFileTreeEntry> inner = service.listDirectory(files.project, QStringLiteral("sub/"));
    ASSERT_EQ(inner.size(), 1);
    EXPECT_EQ(inner.front().path, QStringLiteral("sub/inner.txt"));
    // A hidden folder named outright is listed like any other.
    EXPECT_EQ(namesOf(service.listDirectory(files.project, QStringLiteral(".git"))), QStringList{"HEAD"});
    QDir(files.project.canonicalPath).mkdir(QStringLiteral("only-hidden"));
    ProjectFilesFixture::write(files.inProject(QStringLiteral("only-hidden/.secret")), "s");
    EXPECT_TRUE(service.listDirectory(files.project, QStringLiteral("only-hidden")).isEmpty());

    // Listing a file is refused in the same way as listing something that does not exist, while a
    // path that leads out of the project gets a kind of its own.
    expectRefusal([&] { service.listDirectory(files.project, QStringLiteral("alpha")); }, AgentFileServiceError::Kind::notFound);
    expectRefusal([&] { service.listDirectory(files.project, QStringLiteral("missing")); }, AgentFileServiceError::Kind::notFound);
    expectRefusal([&] { service.listDirectory(files.project, QStringLiteral("..")); }, AgentFileServiceError::Kind::forbidden);
}

TEST_F(AgentFileBrowsingTest, ReadsAWindowOnCharacterBoundaries)
{
    // "é" is two bytes (C3 A9); the file is five bytes long.
    const QByteArray text = "\xC3\xA9" "abc";
    ProjectFilesFixture::write(files.inProject(QStringLiteral("t.txt")), text);
    const QString wholeHash = sha256Hex(text);
    // The expected offset and limit are those of the window actually returned, which may differ
    // from the ones requested.
    struct Case {
        const char* name;
        qint64 offset;
        qint64 limit;
        QString content;
        qint64 expectedOffset;
        qint64 expectedLimit;
        bool truncated;
    };
    const QString all = QStringLiteral("\u00E9abc");
    // Offset 1 falls on the second byte of "é" and moves back to 0. Limit 1 at offset 0 would cut
    // that character, so it grows to 2. Offset 2 with limit 2 gives "ab" and stops at byte 4 of 5,
    // so it counts as truncated. Truncated means that bytes follow the window: a window at the end
    // is not truncated, although it leaves out everything before it.
    const QList<Case> cases = {
        {"offset -5 reads from the start", -5, 65536, all, 0, 5, false},
        {"offset at the end", 5, 65536, QString(), 5, 0, false},
        {"offset past the end", 99, 10, QString(), 5, 0, false},
        {"offset inside a character snaps back", 1, 65536, all, 0, 5, false},
        {"limit 1 takes the whole character", 0, 1, QStringLiteral("\u00E9"), 0, 2, true},
        {"limit 0 reads one character", 0, 0, QStringLiteral("\u00E9"), 0, 2, true},
        {"negative limit reads one character", 2, -7, QStringLiteral("a"), 2, 1, true},
        {"limit above 8 MiB", 0, 9000000, all, 0, 5, false},
        {"window in the middle", 2, 2, QStringLiteral("ab"), 2, 2, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const AgentFileContentView view = service.readFile(files.project, QStringLiteral("t.txt"), row.offset, row.limit);
        EXPECT_EQ(QString::fromUtf8(view.content), row.content);
        EXPECT_EQ(view.offset, row.expectedOffset);
        EXPECT_EQ(view.limit, row.expectedLimit);
        EXPECT_EQ(view.truncated, row.truncated);
        // The size and the hash describe the whole file whatever window was asked for, so they are
        // the same in every row.
        EXPECT_EQ(view.size, 5);
        EXPECT_EQ(view.baseHash, wholeHash);
        EXPECT_EQ(view.path, QStringLiteral("t.txt"));
        EXPECT_EQ(view.encoding, QStringLiteral("utf-8"));
        EXPECT_FALSE(view.readOnly);
    }
}

TEST_F(AgentFileBrowsingTest, DecodesOnlyTheWindow)
{
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "after" would be read as part of it.
    ProjectFilesFixture::write(files.inProject(QStringLiteral("mixed.bin")), "ok\xFF" "after");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("bom.txt")), "\xEF\xBB\xBFhi");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("empty.txt")), "");

    // The invalid byte is at index 2. A window of two bytes ends before it and one from offset 3
    // starts after it, so both succeed, while the two windows that include it are refused.
    EXPECT_EQ(service.readFile(files.project, QStringLiteral("mixed.bin"), 0, 2).content, QByteArray("ok"));
    EXPECT_EQ(service.readFile(files.project, QStringLiteral("mixed.bin"), 3, 100).content, QByteArray("after"));
    expectRefusal([&] { service.readFile(files.project, QStringLiteral("mixed.bin"), 0, 3); }, AgentFileServiceError::Kind::notText);
    expectRefusal([&] { service.readFile(files.project, QStringLiteral("mixed.bin"), 1, 65536); },
                  AgentFileServiceError::Kind::notText);
    // The byte order mark is content like any other and is returned, not stripped.
    EXPECT_EQ(service.readFile(files.project, QStringLiteral("bom.txt"), 0, 65536).content, QByteArray("\xEF\xBB\xBFhi"));

    // An empty file is valid text, and its hash is that of zero bytes, not an empty string.
    const AgentFileContentView empty = service.readFile(files.project, QStringLiteral("empty.txt"), 0, 65536);
    EXPECT_EQ(empty.content, QByteArray());
    EXPECT_EQ(empty.size, 0);
    EXPECT_FALSE(empty.truncated);
    EXPECT_EQ(empty.baseHash, sha256Hex(QByteArray()));
}

TEST_F(AgentFileBrowsingTest, RefusesWhatIsNotASmallRegularFileWithoutReadingIt)
{
    // 8388608 bytes are 8 MiB, and a file of exactly that size is still read. One byte more is
    // refused even though the window asked for is small, so the limit applies to the file and not
    // to the window.
    ProjectFilesFixture::makeSparse(files.inProject(QStringLiteral("limit")), 8388608);
    ProjectFilesFixture::makeSparse(files.inProject(QStringLiteral("over")), 8388609);
    const AgentFileContentView atLimit = service.readFile(files.project, QStringLiteral("limit"), 0, 65536);
    EXPECT_EQ(atLimit.size, 8388608);
    EXPECT_EQ(atLimit.limit, 65536);
    EXPECT_TRUE(atLimit.truncated);
    expectRefusal([&] { service.readFile(files.project, QStringLiteral("over"), 0, 65536); },
                  AgentFileServiceError::Kind::tooLarge);

    // The peak is measured after the 8 MiB file was read, so that cost is already in the first
    // figure. The peak never falls, and a refusal that came after loading the 10 GiB file would
    // push it far beyond the 64 MiB allowed.
    struct rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    // The cast comes before the shift because 10 GiB does not fit in a 32-bit int.
    ProjectFilesFixture::makeSparse(files.inProject(QStringLiteral("huge")), qint64(10) << 30);
    expectRefusal([&] { service.readFile(files.project, QStringLiteral("huge"), 0, 65536); },
                  AgentFileServiceError::Kind::tooLarge);
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak resident size grew by KiB";

    // A folder fails with the file system's read error.
    QDir(files.project.canonicalPath).mkdir(QStringLiteral("folder"));
    try {
        service.readFile(files.project, QStringLiteral("folder"), 0, 65536);
        ADD_FAILURE() << "a folder was read";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
    expectRefusal([&] { service.readFile(files.project, QStringLiteral("nothing"), 0, 1); },
                  AgentFileServiceError::Kind::notFound);
}

// Opening a pipe for reading normally blocks until a writer appears, and this pipe has none, so
// the service must notice what it is without waiting.
TEST_F(AgentFileBrowsingTest, NamedPipeIsRefusedInsteadOfWaitedOn)
{
    const QString pipe = files.inProject(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The read runs on another thread so that a blocked one cannot hang the test. The lambda
    // returns the error code, or 0 if the read went through, which fails the last check.
    QFuture<int> read = QtConcurrent::run([&] {
        try {
            service.readFile(files.project, QStringLiteral("pipe"), 0, 65536);
        } catch (const FileSystemError& error) {
            return error.code();
        }
        return 0;
    });
    const bool finished = testsupport::waitUntil([&] { return read.isFinished(); }, 1000);
    if (!finished) {
        // Let a blocked read go, so the test ends either way.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        // Opening the write end without blocking fails at once when no reader is there, so the
        // descriptor may be negative. Otherwise the opening releases the reader, and closing gives
        // it the end of the file.
        if (writer >= 0)
            ::close(writer);
        // The task refers to local variables and the fixture, so it has to end before they go.
        read.waitForFinished();
    }
    EXPECT_TRUE(finished) << "the read waited on the pipe";
    EXPECT_EQ(read.result(), EINVAL);
}

TEST_F(AgentFileBrowsingTest, SnapshotCountsVisibleEntriesWithoutEnteringLinkedFolders)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("src/a.txt")), "aaaa");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("src/deep/b.txt")), "bb");
    ProjectFilesFixture::write(files.inProject(QStringLiteral(".cache/skipped.bin")), "xxxxxxxx");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("src/.hidden")), "x");
    ProjectFilesFixture::write(files.root + QStringLiteral("/work/outside/o1"), "o");
    ProjectFilesFixture::link(files.root + QStringLiteral("/work/outside"), files.inProject(QStringLiteral("src/out")));
    // The times are set once the whole tree is in place, because adding an entry changes the date
    // of its folder.
    for (const char* path : {"src/a.txt", "src/deep/b.txt", "src/deep", "src"})
        setModificationTime(files.inProject(QString::fromLatin1(path)), 1600000000);
    setModificationTime(files.inProject(QStringLiteral("src/out")), 1600000000);
    // This makes the nested file the newest visible entry, so the latest date has to come from
    // below the first level.
    setModificationTime(files.inProject(QStringLiteral("src/deep/b.txt")), 1650000000);
    // Hidden entries take no part, their dates neither.
    setModificationTime(files.inProject(QStringLiteral("src/.hidden")), 1900000000);

    const AgentProjectFileSnapshot snapshot = service.snapshot(files.project, QStringLiteral("/src/"));
    EXPECT_EQ(snapshot.path, QStringLiteral("/src/"));
    EXPECT_EQ(snapshot.projectId, files.project.id.toString(QUuid::WithoutBraces));
    EXPECT_TRUE(snapshot.snapshotId.startsWith(QStringLiteral("snap_")));
    // a.txt, b.txt and the link "out" are files; "deep" is the one folder.
    EXPECT_EQ(snapshot.fileCount, 3);
    EXPECT_EQ(snapshot.directoryCount, 1);
    // A link's own size is the length in bytes of the path it stores. Following it would add the
    // file in the outside folder instead.
    const qint64 linkSize = QFile::encodeName(files.root + QStringLiteral("/work/outside")).size();
    EXPECT_EQ(snapshot.totalBytes, 4 + 2 + linkSize);
    EXPECT_EQ(snapshot.latestModifiedAt, QDateTime::fromSecsSinceEpoch(1650000000, Qt::UTC));
    // The four are the two text files, the folder "deep" and the link. The starting folder is not
    // counted, and neither is the hidden file.
    EXPECT_EQ(snapshot.scannedEntries, 4);
    EXPECT_FALSE(snapshot.truncated);

    // An empty path means the project's root. Now "src" is an entry as well, so there are two
    // folders, while ".cache" and what it holds stay out.
    const AgentProjectFileSnapshot whole = service.snapshot(files.project, QString());
    EXPECT_EQ(whole.fileCount, 3);
    EXPECT_EQ(whole.directoryCount, 2);
    expectRefusal([&] { service.snapshot(files.project, QStringLiteral("missing")); }, AgentFileServiceError::Kind::notFound);
}

TEST_F(AgentFileBrowsingTest, SnapshotStopsAtTheEntryLimit)
{
    const QString bulk = files.inProject(QStringLiteral("bulk"));
    QDir().mkpath(bulk);
    for (int i = 0; i < 20000; ++i) {
        const int descriptor = ::open(QFile::encodeName(bulk + QStringLiteral("/f") + QString::number(i)).constData(),
                                      O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(descriptor, 0);
        ::close(descriptor);
    }
    // The folder and its 20,000 files: the 20,001st entry stops the walk.
    const AgentProjectFileSnapshot whole = service.snapshot(files.project, QString());
    EXPECT_TRUE(whole.truncated);
    // The entry that trips the limit is counted as scanned but as neither file nor folder, so the
    // scan shows 20,001 and the two counts add up to 20,000.
    EXPECT_EQ(whole.scannedEntries, 20001);
    EXPECT_EQ(whole.fileCount + whole.directoryCount, 20000);

    // Started inside the folder, the walk does not count the folder itself. Exactly 20,000 entries
    // remain, which is still within the limit and so not truncated.
    const AgentProjectFileSnapshot inside = service.snapshot(files.project, QStringLiteral("bulk"));
    EXPECT_FALSE(inside.truncated);
    EXPECT_EQ(inside.scannedEntries, 20000);
    EXPECT_EQ(inside.fileCount, 20000);
}

} // namespace
