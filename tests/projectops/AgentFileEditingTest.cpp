/*
 * Runs create, rename and update calls of one AgentFileService against a project folder on disk
 * and checks both what each call answers and what it leaves behind. Refusals are tested from
 * tables: refusalOf() turns the thrown error into a value, so a row compares the outcome with one
 * expected kind. Rows that break two rules at once pin the order of the checks, because only the
 * first broken rule shows. The disk is mostly read back through the fixture, not the service, so a
 * reply that claims a change that never happened still fails.
 */
#include "projectops/files/AgentFileService.h"
#include "projectops/files/AgentFileServiceError.h"

#include "core/text/Hashing.h"

#include "ProjectFilesFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <variant>

namespace {

using Kind = AgentFileServiceError::Kind;

// What a call came to: done, or refused with a kind.
std::optional<Kind> refusalOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const AgentFileServiceError& error) {
        // Only AgentFileServiceError becomes a value; an exception of another type passes through
        // and fails the test instead of being taken for a refusal.
        return error.kind();
    }
    // An empty result means the call went through, so a row that expects a kind fails with a
    // mismatch when nothing is thrown.
    return std::nullopt;
}

// GoogleTest builds a new object of this class for each test, so files made or renamed in one test
// are not seen by the next.
class AgentFileEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tables count on exactly these two items: a file whose content differs from what the
        // tests write later, and a folder that can serve as parent, as rename target and as an
        // occupied name.
        ProjectFilesFixture::write(files.inProject(QStringLiteral("existing.txt")), "existing");
        QDir(files.project.canonicalPath).mkdir(QStringLiteral("folder"));
    }

    // Lists the names directly inside the project folder, hidden ones included, so a leftover dot
    // file would show. It does not descend into subfolders and says nothing about content; a test
    // that cares about either has to check it separately.
    QStringList projectEntries() const
    {
        return QDir(files.project.canonicalPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Must stay declared before the service: members are initialised in declaration order, and the
    // service's initialiser reads files.dataFolder.
    ProjectFilesFixture files;
    AgentFileService service{std::optional<QString>(files.dataFolder)};
};

// An occupied target wins over a bad type ("bad type over a file" is a conflict), and a missing
// parent wins too ("bad type, missing parent" is notFound). The type is therefore judged last of
// the three, and invalidType appears only where the target is free and its parent exists.
TEST_F(AgentFileEditingTest, CreateChecksTargetThenParentThenType)
{
    struct Case {
        const char* name;
        AgentCreateFileBody body;
        std::optional<Kind> refusal;
    };
    // A parent that is a regular file counts as notFound, just like one that does not exist. Types
    // match by exact case, so "File" is refused. The oversize text is 8 * 1024 * 1024 + 1 ASCII
    // characters, one byte each.
    const QList<Case> cases = {
        {"over a file", {QStringLiteral("existing.txt"), QStringLiteral("file"), std::nullopt}, Kind::conflict},
        {"over a folder as a folder", {QStringLiteral("folder"), QStringLiteral("directory"), std::nullopt}, Kind::conflict},
        {"the project folder", {QString(), QStringLiteral("directory"), std::nullopt}, Kind::conflict},
        {"missing parent", {QStringLiteral("a/b"), QStringLiteral("file"), std::nullopt}, Kind::notFound},
        {"parent is a file", {QStringLiteral("existing.txt/x"), QStringLiteral("file"), std::nullopt}, Kind::notFound},
        {"capital File", {QStringLiteral("new1"), QStringLiteral("File"), std::nullopt}, Kind::invalidType},
        {"folder is no type", {QStringLiteral("new2"), QStringLiteral("folder"), std::nullopt}, Kind::invalidType},
        {"bad type over a file", {QStringLiteral("existing.txt"), QStringLiteral("File"), std::nullopt}, Kind::conflict},
        {"bad type, missing parent", {QStringLiteral("a/b"), QStringLiteral("folder"), std::nullopt}, Kind::notFound},
        {"outside", {QStringLiteral("../outside/x"), QStringLiteral("file"), std::nullopt}, Kind::forbidden},
        {"oversize content", {QStringLiteral("big.txt"), QStringLiteral("file"), QString(8388609, QLatin1Char('x'))},
         Kind::tooLarge},
    };
    // Taken before the loop, so one comparison afterwards covers all the rows together.
    const QStringList before = projectEntries();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusalOf([&] { service.createItem(files.project, row.body); }), row.refusal);
    }
    EXPECT_EQ(projectEntries(), before) << "nothing was made";
    // The comparison of names would miss a refused create that emptied or overwrote the file
    // already there, so its bytes are checked too.
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("existing.txt"))), QByteArray("existing"));
}

TEST_F(AgentFileEditingTest, CreateMakesFilesAndFolders)
{
    const std::optional<AgentFileContentView> empty =
        service.createItem(files.project, {QStringLiteral("/folder/new.txt"), QStringLiteral("file"), std::nullopt});
    ASSERT_TRUE(empty.has_value());
    // The leading slash of the request is gone: the answer carries the project-relative path,
    // whichever way the caller wrote it.
    EXPECT_EQ(empty->path, QStringLiteral("folder/new.txt"));
    EXPECT_EQ(empty->content, QByteArray());
    EXPECT_EQ(empty->size, 0);
    EXPECT_FALSE(empty->truncated);
    // Even an empty file has a version, the hash of zero bytes.
    EXPECT_EQ(empty->baseHash, sha256Hex(QByteArray()));

    // A created folder has no content to show, so the returned optional is empty, and content sent
    // along with it does not cause a refusal.
    EXPECT_FALSE(service.createItem(files.project, {QStringLiteral("made"), QStringLiteral("directory"), QStringLiteral("ignored")}));
    EXPECT_TRUE(QFileInfo(files.inProject(QStringLiteral("made"))).isDir());

    // Creating a file named .env is allowed although listDirectory() leaves it out, so its content
    // is checked on disk and the listing is checked only for its absence.
    service.createItem(files.project, {QStringLiteral(".env"), QStringLiteral("file"), QStringLiteral("KEY=1")});
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral(".env"))), QByteArray("KEY=1"));
    for (const AgentFileTreeEntry& entry : service.listDirectory(files.project, QString()))
        EXPECT_NE(entry.name, QStringLiteral(".env"));

    // 65,535 ASCII bytes and then a three-byte character: the window finishes the character.
    const QString longText = QString(65535, QLatin1Char('a')) + QStringLiteral("\u20AC") + QStringLiteral("tail");
    const std::optional<AgentFileContentView> first =
        service.createItem(files.project, {QStringLiteral("long.txt"), QStringLiteral("file"), longText});
    // 65535 bytes plus the 3 of the euro sign give the limit of 65538; the 4 bytes of "tail" bring
    // the size to 65542 and are what the window leaves out. chopped(4) counts UTF-16 units, which
    // equal bytes here because "tail" is ASCII.
    EXPECT_EQ(first->limit, 65538);
    EXPECT_TRUE(first->truncated);
    EXPECT_EQ(first->size, 65542);
    EXPECT_EQ(QString::fromUtf8(first->content), longText.chopped(4));
}

// The first two rows pair a bad name with a path that does not exist and expect invalidName, so
// the name is judged before the item is looked up.
TEST_F(AgentFileEditingTest, RenameChecksNameThenItemThenDestination)
{
    struct Case {
        const char* name;
        QString path;
        QString newName;
        std::optional<Kind> refusal;
    };
    // Renaming an item to its own name is a conflict, not a silent success, because the
    // destination exists. The NUL row matters because system calls end a path at the first NUL:
    // "a", NUL, "b" would otherwise reach the disk as "a".
    const QList<Case> cases = {
        {"empty name", QStringLiteral("missing"), QString(), Kind::invalidName},
        {"dot", QStringLiteral("missing"), QStringLiteral("."), Kind::invalidName},
        {"dot dot", QStringLiteral("existing.txt"), QStringLiteral(".."), Kind::invalidName},
        {"slash", QStringLiteral("existing.txt"), QStringLiteral("a/b"), Kind::invalidName},
        {"backslash", QStringLiteral("existing.txt"), QStringLiteral("a\\b"), Kind::invalidName},
        {"NUL", QStringLiteral("existing.txt"), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), Kind::invalidName},
        {"nothing there", QStringLiteral("missing"), QStringLiteral("other"), Kind::notFound},
        {"own name", QStringLiteral("existing.txt"), QStringLiteral("existing.txt"), Kind::conflict},
        {"onto a folder", QStringLiteral("existing.txt"), QStringLiteral("folder"), Kind::conflict},
        {"the project folder", QString(), QStringLiteral("renamed"), Kind::forbidden},
        {"path outside", QStringLiteral("../outside"), QStringLiteral("x"), Kind::forbidden},
    };
    const QStringList before = projectEntries();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusalOf([&] { service.renameItem(files.project, row.path, row.newName); }), row.refusal);
    }
    EXPECT_EQ(projectEntries(), before);
    // projectEntries() cannot see beyond the project, so the folder aimed at by "../outside" is
    // checked by itself.
    EXPECT_TRUE(QFileInfo::exists(files.root + QStringLiteral("/work/outside")));
}

TEST_F(AgentFileEditingTest, RenameMovesWithinTheFolder)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("folder/inner.txt")), "12");
    // Three dots followed by text is an ordinary name, unlike "." and "..", and the trailing space
    // must survive: names are used exactly as given, with no trimming.
    const AgentFileTreeEntry file = service.renameItem(files.project, QStringLiteral("folder/inner.txt"), QStringLiteral("...odd name "));
    EXPECT_EQ(file.name, QStringLiteral("...odd name "));
    EXPECT_EQ(file.path, QStringLiteral("folder/...odd name "));
    EXPECT_EQ(file.type, QStringLiteral("file"));
    EXPECT_EQ(file.size, 2);
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("folder/...odd name "))), QByteArray("12"));
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("folder/inner.txt"))));

    // The folder is renamed with the file still in it, so a non-empty folder is no obstacle.
    // Folders report no size at all, where the file above reported 2.
    const AgentFileTreeEntry folder = service.renameItem(files.project, QStringLiteral("folder"), QStringLiteral("renamed"));
    EXPECT_EQ(folder.path, QStringLiteral("renamed"));
    EXPECT_EQ(folder.type, QStringLiteral("directory"));
    EXPECT_FALSE(folder.size.has_value());
}

// The base hash works as a version: an update must name the hash of the content it means to
// replace, which stops it from overwriting a change its sender has not seen.
TEST_F(AgentFileEditingTest, UpdateReplacesContentOnlyFromTheCurrentVersion)
{
    // This hash is kept after the update below makes it out of date, and then serves as the stale
    // version in the table.
    const AgentFileContentView read = service.readFile(files.project, QStringLiteral("existing.txt"), 0, 65536);
    const AgentFileContentView updated =
        service.updateFile(files.project, {QStringLiteral("existing.txt"), QStringLiteral("second"), read.baseHash});
    EXPECT_EQ(updated.content, QByteArray("second"));
    // The reply carries the hash of the new content, so a caller can go on to a further update
    // without reading the file again.
    EXPECT_EQ(updated.baseHash, sha256Hex("second"));

    struct Case {
        const char* name;
        AgentUpdateFileBody body;
        std::optional<Kind> refusal;
    };
    // Hashes are compared as text, so the right digest in upper case is a conflict. The oversize
    // row gives the current version, which leaves the size as the only thing wrong with it.
    const QList<Case> cases = {
        {"stale version", {QStringLiteral("existing.txt"), QStringLiteral("third"), read.baseHash}, Kind::conflict},
        {"upper-case version", {QStringLiteral("existing.txt"), QStringLiteral("third"), updated.baseHash.toUpper()}, Kind::conflict},
        {"oversize content", {QStringLiteral("existing.txt"), QString(8388609, QLatin1Char('x')), updated.baseHash}, Kind::tooLarge},
        {"missing file", {QStringLiteral("missing.txt"), QStringLiteral("x"), updated.baseHash}, Kind::notFound},
        {"outside", {QStringLiteral("../outside/x"), QStringLiteral("x"), updated.baseHash}, Kind::forbidden},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusalOf([&] { service.updateFile(files.project, row.body); }), row.refusal);
        // Checked after each row rather than once at the end, so a refused update that wrote
        // anyway is reported under the row that did it.
        EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("existing.txt"))), QByteArray("second"));
    }

    // The same text again keeps the version, so a repeated update goes through.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(service.updateFile(files.project, {QStringLiteral("existing.txt"), QStringLiteral("second"), updated.baseHash}).baseHash,
                  updated.baseHash);
    }
}

TEST_F(AgentFileEditingTest, UpdateRefusesWhatItCannotReadAndKeepsPermissions)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("binary")), "\xFF\xFE");
    ProjectFilesFixture::makeSparse(files.inProject(QStringLiteral("huge")), 8388609);
    // The byte 0xFF never occurs in UTF-8. The hash given is the right one for these bytes, so the
    // refusal comes from the content and not from a version mismatch.
    EXPECT_EQ(refusalOf([&] { service.updateFile(files.project, {QStringLiteral("binary"), QStringLiteral("x"), sha256Hex("\xFF\xFE")}); }),
              Kind::notText);
    // The new text is one byte long, so here the size of the file already on disk causes the
    // refusal, not the size of the content sent.
    EXPECT_EQ(refusalOf([&] { service.updateFile(files.project, {QStringLiteral("huge"), QStringLiteral("x"), QString()}); }),
              Kind::tooLarge);

    const QString script = files.inProject(QStringLiteral("run.sh"));
    ProjectFilesFixture::write(script, "#!/bin/sh\necho one\n");
    // The mode has execute bits and differs between group and others, so a replacement file left
    // with ordinary creation permissions would not match it by accident.
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0754), 0);
    // The version is computed here from the literal text instead of being read from the service,
    // which ties it to the SHA-256 of the file's bytes.
    service.updateFile(files.project, {QStringLiteral("run.sh"), QStringLiteral("#!/bin/sh\necho two\n"), sha256Hex("#!/bin/sh\necho one\n")});
    EXPECT_EQ(ProjectFilesFixture::permissions(script), 0754u);
    EXPECT_EQ(ProjectFilesFixture::read(script), QByteArray("#!/bin/sh\necho two\n"));
}

} // namespace
