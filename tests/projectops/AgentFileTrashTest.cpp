/*
 * Checks what happens to a project's file or folder after AgentFileService trashes it: it leaves
 * the project for an entry folder of its own, is listed, and is later restored or, once expired,
 * purged. The main suite runs in two storage modes, trash.json and a SQLite store, on a clock the
 * test sets by hand; smaller suites cover state found at start, a missing data folder, and
 * projects on another file system, where a move becomes a copy and a removal. Tests write files,
 * call a service, then compare disk and list, often through a second service over the same storage
 * that stands for a restart. Failures are provoked with folder modes and owners, for which the
 * thread's rights are lowered first.
 */
#include "projectops/files/AgentFileService.h"
#include "projectops/files/AgentFileServiceError.h"
#include "projectops/files/AgentTrashRecord.h"

#include "core/json/JSONObjectReader.h"
#include "core/store/ModelContainerFactory.h"
#include "platform/files/FileManager.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelStoreError.h"

#include "ProjectFilesFixture.h"
#include "support/AwaitTask.h"
#include "support/OrdinaryFileRights.h"
#include "support/OtherFileSystem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QPromise>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides which constructor makeService() calls. Only the list of entries changes its place,
// between trash.json and records in the store; the trashed copies lie below the data folder in
// both modes.
enum class TrashMode { file, store };

// Whole seconds, because trash.json does not accept a date with a fraction and reloaded items are
// compared for equality. An entry made at t0 expires on 8 March 2026 at 09:30 UTC.
const QDateTime t0 = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

// Keeps the order of the list, so that a test can check the order of the entries and not just
// which ones are there.
QStringList originalPaths(const QList<AgentTrashItem>& items)
{
    QStringList paths;
    for (const AgentTrashItem& item : items)
        paths.append(item.originalPath);
    return paths;
}

// Looks at direct children only, but with hidden and system entries, so that dangling links and
// dot files count as leftovers too. A folder that does not exist also gives an empty list, so an
// empty result does not show that the folder was ever made.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Whether the calling thread writes into the read-only folder all the same (as root does while
// it keeps its rights); what it wrote to find out is taken away again.
bool writesIntoReadOnlyFolders(const QString& readOnlyFolder)
{
    // Mode bits do not answer the question, since root passes over them, so a file is really
    // created. Ask while OrdinaryFileRights is in force; asked before, root would still be seen
    // writing and the test would be skipped needlessly.
    const QString probe = readOnlyFolder + QStringLiteral("/probe");
    if (!QFile(probe).open(QIODevice::WriteOnly))
        return false;
    // The temporary QFile above is closed at the end of its statement. The probe has to go because
    // the tests later compare the exact content of the folder.
    QFile::remove(probe);
    return true;
}

// An OffThread that runs the work on the calling thread, so that rights lowered there hold for it.
AgentFileService::OffThread runHere()
{
    // The future handed out is already finished, so waiting for it needs no second thread. A
    // QException is stored as a clone and thrown again to whoever takes the result, which lets
    // errors travel as they would from a real worker; an exception of another type leaves the
    // lambda directly.
    return [](std::function<void()> work) {
        QPromise<void> promise;
        promise.start();
        try {
            work();
        } catch (const QException& error) {
            promise.setException(error);
        }
        // Reached after success and after a stored exception alike, so the future is finished in
        // both cases.
        promise.finish();
        return promise.future();
    };
}

// Every item below `folder`, with what it is: "name/" for a folder, "name -> target" for a link,
// "name: bytes" for a file.
QStringList treeOf(const QString& folder)
{
    // The paths are relative to `folder`, so a tree in the project and its copy in the trash can
    // be read side by side. The iterator does not follow links, so what a linked folder holds is
    // not listed a second time below the link.
    QStringList items;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The extra 1 skips the slash, so `folder` must come without one at its end: for "/w/lib",
        // the path "/w/lib/x/one.txt" gives "x/one.txt".
        const QString name = path.mid(folder.size() + 1);
        // Links are asked about first because isDir() looks through a link and would report a link
        // to a folder as a folder.
        if (info.isSymLink())
            items.append(name + QStringLiteral(" -> ") + info.symLinkTarget());
        else if (info.isDir())
            items.append(name + QLatin1Char('/'));
        else
            items.append(name + QStringLiteral(": ") + QString::fromUtf8(ProjectFilesFixture::read(path)));
    }
    // The iterator promises no order. After sorting, a folder's own line comes before the lines of
    // its content, as "x/" is the beginning of "x/one.txt: 1".
    items.sort();
    return items;
}

// A failed assertion returns from this helper alone: the test is marked as failed but goes on
// after the call.
void setMode(const QString& path, unsigned mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The trash in both of its storage modes, over a real data folder and, in store mode, a real
// SQLite file; `now` is the clock every service made here reads.
class AgentFileTrashTest : public ::testing::TestWithParam<TrashMode> {
protected:
    // Each call gives a separate service over the same storage, so a second call plays a restart:
    // the new service starts from what the first one stored.
    std::unique_ptr<AgentFileService> makeService()
    {
        // Captures the fixture and not the time itself, so setting `now` moves the clock of
        // services that already exist.
        const AgentClock clock = [this] { return now; };
        if (GetParam() == TrashMode::store) {
            // Made on the first call and then shared, so that later services see the same store
            // and a test can plant a write fault in it. In file mode it stays null, which
            // FailingSaveMovesTheItemBack relies on at its end.
            if (!container)
                container = makeModelContainerAt(files.root + QStringLiteral("/store.sqlite"));
            return std::make_unique<AgentFileService>(container, files.dataFolder, clock);
        }
        return std::make_unique<AgentFileService>(std::optional<QString>(files.dataFolder), clock);
    }

    // Below it each entry has a folder named by its trashId, and the item keeps its own name
    // inside that, as in trash/trash_.../notes.md.
    QString trashFolder() const { return files.dataFolder + QStringLiteral("/trash"); }

    // Declared first and therefore destroyed last, after the container whose SQLite file lies
    // below its root.
    ProjectFilesFixture files;
    // Tests set this between moves to give entries different creation times; the expiry moves
    // along with it.
    QDateTime now = t0;
    std::shared_ptr<ModelContainer> container;
};

// The function supplies the end of each test's name, "File" or "Store". gtest needs these to be
// unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Modes, AgentFileTrashTest, ::testing::Values(TrashMode::file, TrashMode::store),
                         [](const auto& info) { return info.param == TrashMode::file ? "File" : "Store"; });

TEST_P(AgentFileTrashTest, TrashedFileIsListedStoredAndLogged)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("docs/notes.md")), "notes");
    QStringList logged;
    // The sink is shared by the whole process and writes into a local list, so it has to be taken
    // out again before the list goes. Other categories are passed over, because the messages are
    // later compared as an exact list.
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("Files"))
            logged.append(entry.message);
    });
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("/docs/notes.md"));
    AppLogger::setSink(nullptr);

    EXPECT_TRUE(item.trashId.startsWith(QStringLiteral("trash_")));
    // Ids in the entry are in lower case, the project's too, while the log message expected below
    // shows the project id in upper case.
    EXPECT_EQ(item.trashId, item.trashId.toLower());
    EXPECT_EQ(item.projectId, files.project.id.toString(QUuid::WithoutBraces));
    // The path was given with a leading slash and is still taken from the project's root. The
    // entry keeps it without the slash; the log message shows it with one.
    EXPECT_EQ(item.originalPath, QStringLiteral("docs/notes.md"));
    EXPECT_EQ(item.trashPath, trashFolder() + QLatin1Char('/') + item.trashId + QStringLiteral("/notes.md"));
    EXPECT_EQ(item.operation, QStringLiteral("delete"));
    EXPECT_EQ(item.createdAt, t0);
    // 604800 seconds are 7 × 86400, so an entry lives for exactly seven days from its creation.
    EXPECT_EQ(item.expiresAt, t0.addSecs(604800));
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("docs/notes.md"))));
    EXPECT_EQ(ProjectFilesFixture::read(item.trashPath), QByteArray("notes"));
    EXPECT_EQ(logged, QStringList{QStringLiteral("file.trashed project=")
                                  + files.project.id.toString(QUuid::WithoutBraces).toUpper()
                                  + QStringLiteral(" path=/docs/notes.md")});

    // A service built anew over the same storage finds the entry.
    auto reloaded = makeService();
    // The comparison covers the item as moveToTrash() returned it, so what the caller was told
    // must equal what a restart reads back.
    EXPECT_EQ(reloaded->trashItems(files.project.id), QList<AgentTrashItem>{item});
    if (GetParam() == TrashMode::file) {
        const QJsonObject stored = parseJSON(ProjectFilesFixture::read(files.dataFolder + QStringLiteral("/trash.json"))).toObject();
        // The list has to sit under this one key: a file without "items" counts as unreadable when
        // it is loaded, as the state file suite shows.
        EXPECT_EQ(stored.keys(), QStringList{QStringLiteral("items")});
        EXPECT_EQ(stored.value(QStringLiteral("items")).toArray().size(), 1);
    }
}

TEST_P(AgentFileTrashTest, ListsNewestFirstKeepingTrashOrderForEqualTimes)
{
    for (const char* name : {"a", "b", "c", "d"})
        ProjectFilesFixture::write(files.inProject(QString::fromLatin1(name)), name);
    // A second project sharing the same trash; its entry must show up in its own listing and not
    // in that of the first project.
    const CodexProject other = ProjectFilesFixture::makeProject(files.root + QStringLiteral("/work/outside"));
    ProjectFilesFixture::write(files.root + QStringLiteral("/work/outside/o"), "o");

    auto service = makeService();
    service->moveToTrash(files.project, QStringLiteral("a"));
    service->moveToTrash(files.project, QStringLiteral("b"));
    now = t0.addSecs(60);
    service->moveToTrash(files.project, QStringLiteral("c"));
    // The clock goes back here, so the order of trashing and the order of creation times part
    // ways.
    now = t0.addSecs(-60);
    service->moveToTrash(files.project, QStringLiteral("d"));
    service->moveToTrash(other, QStringLiteral("o"));

    // By creation time, c stands at 09:31, a and b at 09:30 and d at 09:29. Newest first puts c at
    // the front; a and b tie and keep the order in which they were trashed; d comes last although
    // it was trashed after the others.
    EXPECT_EQ(originalPaths(service->trashItems(files.project.id)), (QStringList{"c", "a", "b", "d"}));
    EXPECT_EQ(originalPaths(service->trashItems(other.id)), QStringList{"o"});
    // An id no entry belongs to is not an error, it just has an empty trash.
    EXPECT_TRUE(service->trashItems(QUuid::createUuid()).isEmpty());
}

TEST_P(AgentFileTrashTest, RefusesWhatCannotBeTrashedAndMovesNothing)
{
    // Makes `a` a real folder, so that "a/.." leads to the project's root on disk as well, and
    // leaves something behind whose survival can be checked.
    ProjectFilesFixture::write(files.inProject(QStringLiteral("a/kept")), "kept");
    auto service = makeService();
    // Blank paths, paths that end at the project's root and paths that leave the project are
    // forbidden. Only a path inside the project with nothing at it is answered with notFound, so
    // the two kinds tell a caller whether the path or the file is the problem.
    const QList<std::pair<QString, AgentFileServiceError::Kind>> cases = {
        {QString(), AgentFileServiceError::Kind::forbidden},
        {QStringLiteral(" \n\t"), AgentFileServiceError::Kind::forbidden},
        {QStringLiteral("/"), AgentFileServiceError::Kind::forbidden},
        {QStringLiteral("a/.."), AgentFileServiceError::Kind::forbidden},
        {QStringLiteral("../outside"), AgentFileServiceError::Kind::forbidden},
        {QStringLiteral("missing.txt"), AgentFileServiceError::Kind::notFound},
    };
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path.toStdString());
        expectRefusal([&] { service->moveToTrash(files.project, path); }, kind);
    }
    // A refused call may not leave even an empty entry folder behind.
    EXPECT_TRUE(entriesOf(trashFolder()).isEmpty());
    EXPECT_TRUE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("a/kept"))));
    EXPECT_TRUE(ProjectFilesFixture::exists(files.root + QStringLiteral("/work/outside")));
    EXPECT_TRUE(service->trashItems(files.project.id).isEmpty());
}

TEST_P(AgentFileTrashTest, FolderGoesAndComesBackWhole)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("lib/x/one.txt")), "1");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("lib/two.txt")), "2");
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("lib"));
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("lib"))));
    EXPECT_EQ(ProjectFilesFixture::read(item.trashPath + QStringLiteral("/x/one.txt")), QByteArray("1"));

    // Restore answers with the entry as it was listed, although that entry is gone afterwards,
    // both for this service and for one that loads the storage anew.
    EXPECT_EQ(service->restoreTrashItem(files.project, item.trashId), item);
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("lib/x/one.txt"))), QByteArray("1"));
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("lib/two.txt"))), QByteArray("2"));
    EXPECT_TRUE(service->trashItems(files.project.id).isEmpty());
    EXPECT_TRUE(makeService()->trashItems(files.project.id).isEmpty());
}

TEST_P(AgentFileTrashTest, TrashingThroughALinkMovesWhatItPointsTo)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("src/real.txt")), "real");
    ProjectFilesFixture::link(QStringLiteral("src/real.txt"), files.inProject(QStringLiteral("shortcut")));
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("shortcut"));
    // A link named as the path itself is resolved before the move: "shortcut" leads to
    // src/real.txt, so that is the path the entry records and the file that goes.
    EXPECT_EQ(item.originalPath, QStringLiteral("src/real.txt"));
    EXPECT_TRUE(item.trashPath.endsWith(QStringLiteral("/real.txt")));
    EXPECT_FALSE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("src/real.txt"))));
    // The link now points at nothing, so this holds only because exists() looks at the link itself
    // and not through it.
    EXPECT_TRUE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("shortcut"))));
}

TEST_P(AgentFileTrashTest, TrashingTheSamePathTwiceGivesTwoEntries)
{
    auto service = makeService();
    ProjectFilesFixture::write(files.inProject(QStringLiteral("same.txt")), "first");
    const AgentTrashItem first = service->moveToTrash(files.project, QStringLiteral("same.txt"));
    // The clock has not moved, so both entries share their path and their creation time. The
    // trashId alone keeps them and their folders apart.
    ProjectFilesFixture::write(files.inProject(QStringLiteral("same.txt")), "second");
    const AgentTrashItem second = service->moveToTrash(files.project, QStringLiteral("same.txt"));
    EXPECT_NE(first.trashId, second.trashId);
    EXPECT_EQ(ProjectFilesFixture::read(first.trashPath), QByteArray("first"));
    EXPECT_EQ(ProjectFilesFixture::read(second.trashPath), QByteArray("second"));
}

TEST_P(AgentFileTrashTest, RestoreConflictsUntilThePlaceIsFreeThenSucceedsOnce)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("dir/f.txt")), "old");
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("dir/f.txt"));
    // "new" and "old" have the same length but other bytes, so the place counts as taken and must
    // not be written over. With the same bytes the restore would succeed, as the next test shows.
    ProjectFilesFixture::write(files.inProject(QStringLiteral("dir/f.txt")), "new");

    expectRefusal([&] { service->restoreTrashItem(files.project, item.trashId); }, AgentFileServiceError::Kind::conflict);
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("dir/f.txt"))), QByteArray("new"));
    EXPECT_EQ(ProjectFilesFixture::read(item.trashPath), QByteArray("old"));
    EXPECT_EQ(service->trashItems(files.project.id).size(), 1);

    // The refused restore has not used up the entry, so it works as soon as the place is free. The
    // second call then finds no entry and says notFound, not conflict, even though the file now
    // stands at its place.
    QFile::remove(files.inProject(QStringLiteral("dir/f.txt")));
    service->restoreTrashItem(files.project, item.trashId);
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("dir/f.txt"))), QByteArray("old"));
    expectRefusal([&] { service->restoreTrashItem(files.project, item.trashId); }, AgentFileServiceError::Kind::notFound);
}

// What stands at an entry's place already stays where it stands for the copy's item (a folder, a
// file with the same bytes, the same link) or is no item of the copy at all; what the place
// lacks comes back, and the entry, its copy and its entry folder go.
TEST_P(AgentFileTrashTest, RestorePutsBackWhatThePlaceLacksAndKeepsWhatItHolds)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("lib/x/one.txt")), "1");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("lib/two.txt")), "2");
    ProjectFilesFixture::link(QStringLiteral("two.txt"), files.inProject(QStringLiteral("lib/latest")));
    ProjectFilesFixture::write(files.inProject(QStringLiteral("single.txt")), "s");
    auto service = makeService();
    const AgentTrashItem lib = service->moveToTrash(files.project, QStringLiteral("lib"));
    const AgentTrashItem single = service->moveToTrash(files.project, QStringLiteral("single.txt"));
    // Sets up a place that already holds part of the item: an empty lib/x, the same two.txt, the
    // same link and the same single.txt, plus a new.txt the copy does not know. The one thing
    // missing is lib/x/one.txt, so that is all the restore has to put back.
    QDir().mkpath(files.inProject(QStringLiteral("lib/x")));
    ProjectFilesFixture::write(files.inProject(QStringLiteral("lib/two.txt")), "2");
    ProjectFilesFixture::link(QStringLiteral("two.txt"), files.inProject(QStringLiteral("lib/latest")));
    ProjectFilesFixture::write(files.inProject(QStringLiteral("lib/new.txt")), "new");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("single.txt")), "s");

    EXPECT_EQ(service->restoreTrashItem(files.project, lib.trashId), lib);
    EXPECT_EQ(service->restoreTrashItem(files.project, single.trashId), single);
    // symLinkTarget() gives an absolute path, so the link written as "two.txt" is listed with the
    // project's full path to lib/two.txt.
    EXPECT_EQ(treeOf(files.inProject(QStringLiteral("lib"))),
              (QStringList{"latest -> " + files.inProject(QStringLiteral("lib/two.txt")), "new.txt: new", "two.txt: 2",
                           "x/", "x/one.txt: 1"}));
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("single.txt"))), QByteArray("s"));
    EXPECT_TRUE(service->trashItems(files.project.id).isEmpty());
    EXPECT_TRUE(makeService()->trashItems(files.project.id).isEmpty());
    // Parts of the copy that were not needed, such as its two.txt, are removed as well, together
    // with the entry folders.
    EXPECT_TRUE(entriesOf(trashFolder()).isEmpty());
}

// An item of the copy that finds something else at its place is a conflict whose text names it;
// nothing is moved, in the project or in the trash, and the entry stays.
TEST_P(AgentFileTrashTest, RestoreNamesWhatDiffersFromTheCopyAndMovesNothing)
{
    // One way to make the place differ from the copy. `change` receives the path of an empty lib
    // folder and puts something in it; `named` is the path, from the project's root, that the
    // error text must end with, or empty where the general conflict text is expected.
    struct Case {
        const char* name;
        std::function<void(const QString& lib)> change;
        QString named;
    };
    const QList<Case> cases{
        {"a file with other bytes",
         [](const QString& lib) { ProjectFilesFixture::write(lib + QStringLiteral("/x/one.txt"), "changed"); },
         QStringLiteral("lib/x/one.txt")},
        {"a file with the same size and other bytes",
         [](const QString& lib) { ProjectFilesFixture::write(lib + QStringLiteral("/two.txt"), "3"); },
         QStringLiteral("lib/two.txt")},
        {"a file where the copy holds a folder",
         [](const QString& lib) { ProjectFilesFixture::write(lib + QStringLiteral("/x"), "x"); }, QStringLiteral("lib/x")},
        {"a folder where the copy holds a file",
         [](const QString& lib) { QDir().mkpath(lib + QStringLiteral("/two.txt")); }, QStringLiteral("lib/two.txt")},
        {"a link to something else",
         [](const QString& lib) { ProjectFilesFixture::link(QStringLiteral("x"), lib + QStringLiteral("/latest")); },
         QStringLiteral("lib/latest")},
        {"a file where the copy holds a link",
         [](const QString& lib) { ProjectFilesFixture::write(lib + QStringLiteral("/latest"), "2"); },
         QStringLiteral("lib/latest")},
        // The entry's own place is not named: the phone restores to it.
        {"a file where the item was a folder",
         [](const QString& lib) {
             // lib has just been made as a folder, and a file can take its name only after the
             // folder is gone.
             QDir(lib).removeRecursively();
             ProjectFilesFixture::write(lib, "lib");
         },
         QString()},
    };
    auto service = makeService();
    const QString lib = files.inProject(QStringLiteral("lib"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // lib is built anew in each round, because the move takes it away and the end of the round
        // removes what was put in its place.
        ProjectFilesFixture::write(lib + QStringLiteral("/x/one.txt"), "1");
        ProjectFilesFixture::write(lib + QStringLiteral("/two.txt"), "2");
        ProjectFilesFixture::link(QStringLiteral("two.txt"), lib + QStringLiteral("/latest"));
        const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("lib"));
        // Recorded before the restore, so that the comparison afterwards shows whether the failed
        // attempt took anything out of the copy.
        const QStringList copied = treeOf(item.trashPath);
        // lib comes back empty, so each case has one conflict beside items that could be restored.
        // None of those may be put back either: with a changed two.txt, x/one.txt has to stay
        // missing, since a conflict stops the restore as a whole.
        QDir().mkpath(lib);
        c.change(lib);
        const QStringList changed = treeOf(files.project.canonicalPath);

        try {
            service->restoreTrashItem(files.project, item.trashId);
            ADD_FAILURE() << "restored over what differs";
        } catch (const AgentFileServiceError& error) {
            EXPECT_EQ(error.kind(), AgentFileServiceError::Kind::conflict);
            // For a changed two.txt the text is "File changed or already exists: lib/two.txt". If
            // lib itself is the conflict, the text is the one that belongs to the kind.
            EXPECT_EQ(error.message(), c.named.isEmpty() ? AgentFileServiceError::textFor(error.kind())
                                                         : QStringLiteral("File changed or already exists: ") + c.named);
        }
        EXPECT_EQ(treeOf(files.project.canonicalPath), changed);
        EXPECT_EQ(treeOf(item.trashPath), copied);
        EXPECT_EQ(originalPaths(service->trashItems(files.project.id)).count(QStringLiteral("lib")), 1);

        FileManager::removeItem(lib);
        // A year is well past the seven days, so this round's entry goes and the next round counts
        // a single "lib" again.
        service->purgeExpiredTrash(t0.addYears(1));
    }
}

// A restore that puts part of the item back and cannot put the rest says so; the rest stays in the
// trash under the entry, and a later restore completes it. One that can put nothing back fails as
// the move did and changes nothing.
TEST_P(AgentFileTrashTest, ARestoreThatCannotFinishSaysSoAndALaterOneCompletesIt)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("tools/p/file.txt")), "p");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("tools/q/file.txt")), "q");
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("tools"));
    // The place's own read-only folder takes nothing in.
    const QString readOnly = files.inProject(QStringLiteral("tools/q"));
    QDir().mkpath(readOnly);
    // Mode 0555 lets the folder be listed and entered but takes no new file. So tools/p can come
    // back while tools/q/file.txt cannot, which splits the restore in two.
    setMode(readOnly, 0555);
    // Runs on every way out, an early skip or failed assertion included, so that the folder does
    // not stay read-only when the fixture is cleared.
    const auto restoreMode = qScopeGuard([&] { ::chmod(QFile::encodeName(readOnly).constData(), 0755); });
    {
        // Lowered for this block only; the restore at the end of the test runs with the thread's
        // usual rights.
        const OrdinaryFileRights rights;
        if (writesIntoReadOnlyFolders(readOnly))
            GTEST_SKIP() << "this thread writes into read-only folders, so no move can be made to fail here";
        expectRefusal([&] { service->restoreTrashItem(files.project, item.trashId); },
                      AgentFileServiceError::Kind::partiallyRestored);
        EXPECT_EQ(treeOf(files.inProject(QStringLiteral("tools"))), (QStringList{"p/", "p/file.txt: p", "q/"}));
        // What came back has left the copy, so the trash now holds just the part that is still
        // owed.
        EXPECT_EQ(treeOf(item.trashPath), (QStringList{"q/", "q/file.txt: q"}));
        // The entry itself is unchanged by the partial restore, for a restarted service too;
        // without it the rest of the copy could no longer be reached.
        EXPECT_EQ(makeService()->trashItems(files.project.id), QList<AgentTrashItem>{item});

        // This time there is nothing left that could be put back, so the attempt is not partial:
        // the file system's own error comes through, and both the copy and the entry stay as they
        // were.
        EXPECT_THROW(service->restoreTrashItem(files.project, item.trashId), FileSystemError);
        EXPECT_EQ(treeOf(item.trashPath), (QStringList{"q/", "q/file.txt: q"}));
        EXPECT_EQ(service->trashItems(files.project.id), QList<AgentTrashItem>{item});
    }
    setMode(readOnly, 0755);
    // Now that q is writable, the same entry delivers the rest. tools/p is no longer in the copy
    // and is left as it stands.
    EXPECT_EQ(service->restoreTrashItem(files.project, item.trashId), item);
    EXPECT_EQ(treeOf(files.inProject(QStringLiteral("tools"))), (QStringList{"p/", "p/file.txt: p", "q/", "q/file.txt: q"}));
    EXPECT_TRUE(service->trashItems(files.project.id).isEmpty());
    EXPECT_TRUE(entriesOf(trashFolder()).isEmpty());
}

TEST_P(AgentFileTrashTest, RestoreRecreatesAFolderDeletedMeanwhile)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("deep/sub/f.txt")), "f");
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("deep/sub/f.txt"));
    // Takes the parent folders away too, so the restore has to make deep/sub again before the file
    // can go back.
    ASSERT_TRUE(QDir(files.inProject(QStringLiteral("deep"))).removeRecursively());
    service->restoreTrashItem(files.project, item.trashId);
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("deep/sub/f.txt"))), QByteArray("f"));
}

TEST_P(AgentFileTrashTest, RestoreRefusesAnotherProjectsEntryAndAMissingItem)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("f.txt")), "f");
    auto service = makeService();
    const AgentTrashItem item = service->moveToTrash(files.project, QStringLiteral("f.txt"));
    const CodexProject other = ProjectFilesFixture::makeProject(files.root + QStringLiteral("/work/outside"));
    // The id is valid but belongs to another project. The answer is the same as for an id that
    // does not exist, and nothing is put into the other project.
    expectRefusal([&] { service->restoreTrashItem(other, item.trashId); }, AgentFileServiceError::Kind::notFound);
    EXPECT_FALSE(ProjectFilesFixture::exists(files.root + QStringLiteral("/work/outside/f.txt")));

    // Takes the copy away behind the service's back. The restore has nothing to give and says
    // notFound, but the entry stays listed; a purge drops such an entry later, as the next test
    // shows with gone.txt.
    ASSERT_TRUE(QFile::remove(item.trashPath));
    expectRefusal([&] { service->restoreTrashItem(files.project, item.trashId); }, AgentFileServiceError::Kind::notFound);
    EXPECT_EQ(service->trashItems(files.project.id).size(), 1);
}

TEST_P(AgentFileTrashTest, PurgeTakesExactlyTheExpiredEntries)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("old.txt")), "old");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("gone.txt")), "gone");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("young.txt")), "young");
    auto service = makeService();
    const AgentTrashItem old = service->moveToTrash(files.project, QStringLiteral("old.txt"));
    const AgentTrashItem gone = service->moveToTrash(files.project, QStringLiteral("gone.txt"));
    // old and gone expire at t0 + 604800 seconds, young 3600 seconds later, so there is a moment
    // at which just the first two are due.
    now = t0.addSecs(3600);
    const AgentTrashItem young = service->moveToTrash(files.project, QStringLiteral("young.txt"));
    ASSERT_TRUE(QFile::remove(gone.trashPath));

    // A purge goes by the time it is given and not by the service's clock, which still stands at
    // t0 + 3600. One second before the first expiry nothing is due.
    EXPECT_EQ(service->purgeExpiredTrash(t0.addSecs(604800 - 1)), 0);
    EXPECT_EQ(service->trashItems(files.project.id).size(), 3);

    // The moment of expiry already counts as expired. Both due entries are counted, gone.txt among
    // them: a copy that is missing is no obstacle to dropping its entry.
    EXPECT_EQ(service->purgeExpiredTrash(*old.expiresAt), 2);
    EXPECT_FALSE(ProjectFilesFixture::exists(old.trashPath));
    EXPECT_EQ(originalPaths(service->trashItems(files.project.id)), QStringList{"young.txt"});
    EXPECT_EQ(originalPaths(makeService()->trashItems(files.project.id)), QStringList{"young.txt"});
    EXPECT_TRUE(ProjectFilesFixture::exists(young.trashPath));
}

// A purge removes an expired copy whole, its read-only folders made writable first; an entry
// whose copy stays (a folder of another user's in it) keeps its entry, is logged, and goes with
// a later purge that can remove it.
TEST_P(AgentFileTrashTest, PurgeRemovesCopiesWithReadOnlyFoldersAndKeepsTheEntryOfACopyThatStays)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("a/ro/f.txt")), "a");
    ProjectFilesFixture::write(files.inProject(QStringLiteral("b/ro/f.txt")), "b");
    auto service = makeService();
    const AgentTrashItem a = service->moveToTrash(files.project, QStringLiteral("a"));
    const AgentTrashItem b = service->moveToTrash(files.project, QStringLiteral("b"));
    // The modes are set on the copies in the trash. A file can leave a folder of mode 0555 only
    // after the folder is made writable, which its owner may do.
    setMode(a.trashPath + QStringLiteral("/ro"), 0555);
    setMode(b.trashPath + QStringLiteral("/ro"), 0555);
    // Giving a folder away takes rights that ordinary users lack, so it happens before the rights
    // are lowered. Afterwards the purge may no longer change the mode of this folder, and b's copy
    // has to stay.
    ASSERT_EQ(::chown(QFile::encodeName(b.trashPath + QStringLiteral("/ro")).constData(), 65534, 65534), 0);

    QStringList logged;
    AppLogger::setSink([&](const AppLogger::Entry& entry) {
        if (entry.category == QStringLiteral("Files"))
            logged.append(entry.message);
    });
    // The sink writes into the local list above, so it is taken out even if the test ends early.
    // Declared after the list, this guard runs before the list is destroyed.
    const auto noSink = qScopeGuard([] { AppLogger::setSink(nullptr); });
    {
        const OrdinaryFileRights rights;
        if (writesIntoReadOnlyFolders(a.trashPath + QStringLiteral("/ro")))
            GTEST_SKIP() << "this thread writes into read-only folders, so no removal can be made to fail here";
        // Both entries are due, eight days against seven, but the result counts the entries that
        // were dropped and not those that were tried: a goes, b stays.
        EXPECT_EQ(service->purgeExpiredTrash(t0.addDays(8)), 1);
    }
    // The parent of a copy is its entry folder, which has to go along with the copy.
    EXPECT_FALSE(ProjectFilesFixture::exists(FileManager::parentPath(a.trashPath)));
    EXPECT_EQ(treeOf(b.trashPath), (QStringList{"ro/", "ro/f.txt: b"}));
    // Keeping the entry is what lets a later purge find the copy again; dropped now, the copy
    // would lie in the trash with nothing pointing to it.
    EXPECT_EQ(service->trashItems(files.project.id), QList<AgentTrashItem>{b});
    EXPECT_EQ(makeService()->trashItems(files.project.id), QList<AgentTrashItem>{b});
    EXPECT_EQ(logged, QStringList{QStringLiteral("file.trash.purge-failed path=") + b.trashPath});

    // Hands the folder back to the user running the test. It is still read-only, but its owner may
    // change that, so the next purge gets through.
    ASSERT_EQ(::chown(QFile::encodeName(b.trashPath + QStringLiteral("/ro")).constData(), ::getuid(), ::getgid()), 0);
    {
        const OrdinaryFileRights rights;
        EXPECT_EQ(service->purgeExpiredTrash(t0.addDays(8)), 1);
    }
    EXPECT_TRUE(entriesOf(trashFolder()).isEmpty());
    EXPECT_TRUE(service->trashItems(files.project.id).isEmpty());
}

TEST_P(AgentFileTrashTest, PurgeRemovesLinksNotWhatTheyPointTo)
{
    ProjectFilesFixture::write(files.root + QStringLiteral("/work/outside/precious"), "precious");
    // This link lies inside the folder that is trashed, so it moves along as a link. That differs
    // from a link named as the path itself, which is resolved first.
    ProjectFilesFixture::link(files.root + QStringLiteral("/work/outside"), files.inProject(QStringLiteral("dir/out")));
    auto service = makeService();
    service->moveToTrash(files.project, QStringLiteral("dir"));
    // The copy now holds a link to a folder outside the project. A removal that went through it
    // would delete `precious`, so the link alone may go.
    EXPECT_EQ(service->purgeExpiredTrash(t0.addDays(8)), 1);
    EXPECT_EQ(ProjectFilesFixture::read(files.root + QStringLiteral("/work/outside/precious")), QByteArray("precious"));
}

TEST_P(AgentFileTrashTest, FailingSaveMovesTheItemBack)
{
    ProjectFilesFixture::write(files.inProject(QStringLiteral("keep.txt")), "keep");
    auto service = makeService();
    if (GetParam() == TrashMode::store) {
        // Throws for trash records only, so other writes to the store still work and the failure
        // is the one of saving the entry.
        container->setWriteFaultForTesting([](const QString& recordType) {
            if (recordType == QStringLiteral("AgentTrashRecord"))
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
        });
    } else {
        // A folder where the file should go makes every write of it fail.
        ASSERT_TRUE(QDir().mkpath(files.dataFolder + QStringLiteral("/trash.json")));
    }

    // An entry and its copy have to exist together. If the entry cannot be saved, the item must be
    // back at its place, and neither a listed entry nor an entry folder may remain.
    expectRefusal([&] { service->moveToTrash(files.project, QStringLiteral("keep.txt")); },
                  AgentFileServiceError::Kind::trashUnavailable);
    EXPECT_EQ(ProjectFilesFixture::read(files.inProject(QStringLiteral("keep.txt"))), QByteArray("keep"));
    EXPECT_TRUE(service->trashItems(files.project.id).isEmpty());
    EXPECT_TRUE(entriesOf(trashFolder()).isEmpty());
    if (container)
        container->setWriteFaultForTesting(nullptr);
}

TEST(AgentFileTrashWithoutDataFolderTest, NoDataFolderMeansNoTrash)
{
    ProjectFilesFixture files;
    ProjectFilesFixture::write(files.inProject(QStringLiteral("f.txt")), "f");
    // Without a data folder there is no place for the list or for the copies. The move is refused
    // and the file stays, so that trashing never turns into deleting for good.
    AgentFileService service{std::optional<QString>()};
    EXPECT_FALSE(service.trashStateURL().has_value());
    expectRefusal([&] { service.moveToTrash(files.project, QStringLiteral("f.txt")); },
                  AgentFileServiceError::Kind::trashUnavailable);
    EXPECT_TRUE(ProjectFilesFixture::exists(files.inProject(QStringLiteral("f.txt"))));
}

// Trash files as found on disk: what loads, and what is kept aside before being written over.
class AgentFileTrashStateFileTest : public ::testing::Test {
protected:
    QString statePath() const { return files.dataFolder + QStringLiteral("/trash.json"); }

    ProjectFilesFixture files;
};

TEST_F(AgentFileTrashStateFileTest, UnreadableStateIsMovedAsideBeforeTheFirstSave)
{
    // Lacks createdAt, and expiresAt as well. A missing expiresAt is accepted, as the next test
    // shows, so the missing createdAt is what makes a file with this entry unreadable.
    const QByteArray entry = R"({"trashId":"trash_1","projectId":"p","originalPath":"a","trashPath":"/t/a","operation":"delete"})";
    // chopped(1) cuts off the closing brace so that a createdAt can be added behind the other
    // keys. In the last two cases a single bad entry makes the whole file count as unreadable, and
    // not just that entry.
    const QList<std::pair<const char*, QByteArray>> cases = {
        {"not JSON", "{\"items\":["},
        {"no items key", "{\"entries\":[]}"},
        {"an item without createdAt", "{\"items\":[" + entry + "]}"},
        {"a date with a fraction", "{\"items\":[" + entry.chopped(1) + ",\"createdAt\":\"2026-03-01T09:30:00.5Z\"}]}"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Clears the trash.json, the .bad file and the trash folder of the previous case, so that
        // each case starts from the bytes written next.
        QDir(files.dataFolder).removeRecursively();
        ProjectFilesFixture::write(statePath(), bytes);
        ProjectFilesFixture::write(files.inProject(QStringLiteral("f.txt")), "f");

        AgentFileService service{std::optional<QString>(files.dataFolder)};
        EXPECT_TRUE(service.trashItems(files.project.id).isEmpty());
        EXPECT_EQ(ProjectFilesFixture::read(statePath()), bytes) << "loading writes nothing";
        service.moveToTrash(files.project, QStringLiteral("f.txt"));

        // The old bytes are kept whole under the name with .bad, and the new file starts from an
        // empty list: it holds the one entry just made and nothing taken over from the unreadable
        // state.
        EXPECT_EQ(ProjectFilesFixture::read(statePath() + QStringLiteral(".bad")), bytes);
        const QJsonArray items = parseJSON(ProjectFilesFixture::read(statePath())).toObject().value(QStringLiteral("items")).toArray();
        EXPECT_EQ(items.size(), 1);
    }
}

TEST_F(AgentFileTrashStateFileTest, EntryWithoutExpiryLoadsNeverExpiresAndIsWrittenBackWithout)
{
    const QString trashed = files.root + QStringLiteral("/kept-forever");
    ProjectFilesFixture::write(trashed, "x");
    const QString projectId = files.project.id.toString(QUuid::WithoutBraces);
    // Has no expiresAt. The keys stand in alphabetical order without blanks, which is also how the
    // service is expected to write them, so the start of the saved file can be compared byte for
    // byte.
    ProjectFilesFixture::write(statePath(), R"({"items":[{"createdAt":"2020-01-01T00:00:00Z","operation":"delete","originalPath":"x","projectId":")"
                                                + projectId.toUtf8() + R"(","trashId":"trash_old","trashPath":")" + trashed.toUtf8() + R"("}]})");

    AgentFileService service{std::optional<QString>(files.dataFolder)};
    ASSERT_EQ(service.trashItems(files.project.id).size(), 1);
    EXPECT_FALSE(service.trashItems(files.project.id).front().expiresAt.has_value());
    // A missing expiry means that the entry never expires, and not that it is due at once; a date
    // in the year 9999 makes the difference plain.
    EXPECT_EQ(service.purgeExpiredTrash(QDateTime(QDate(9999, 1, 1), QTime(0, 0), Qt::UTC)), 0);
    EXPECT_TRUE(ProjectFilesFixture::exists(trashed));

    ProjectFilesFixture::write(files.inProject(QStringLiteral("f.txt")), "f");
    service.moveToTrash(files.project, QStringLiteral("f.txt"));
    const QByteArray written = ProjectFilesFixture::read(statePath());
    EXPECT_TRUE(written.startsWith(R"({"items":[{"createdAt":"2020-01-01T00:00:00Z","operation":"delete","originalPath":"x",)"))
        << written.toStdString();
    // Two entries are in the file by now. The one expiresAt belongs to the new entry; the old one
    // is written back without an expiry being made up for it.
    EXPECT_EQ(written.count("expiresAt"), 1);
    // The file could be read, so it is simply written over and nothing is put aside.
    EXPECT_FALSE(ProjectFilesFixture::exists(statePath() + QStringLiteral(".bad")));
}

TEST(AgentFileTrashStoreTest, SaveMakesTheRecordsMatchTheList)
{
    ProjectFilesFixture files;
    auto container = makeModelContainerAt(files.root + QStringLiteral("/store.sqlite"));
    {
        ModelContext context(container);
        // Puts a record into the store without a service, as if left by an earlier run. Its copy
        // does not exist and both of its dates are t0, so a purge at t0 finds it due.
        context.insert(AgentTrashRecord{QStringLiteral("trash_stale"), QStringLiteral("p"), QStringLiteral("a"),
                                        QStringLiteral("/nowhere/a"), QStringLiteral("delete"), t0, t0});
        context.save();
    }
    AgentFileService service(container, files.dataFolder);
    // The stale entry loads; a purge drops it, and the store with it.
    EXPECT_EQ(service.purgeExpiredTrash(t0), 1);
    ProjectFilesFixture::write(files.inProject(QStringLiteral("f.txt")), "f");
    const AgentTrashItem item = service.moveToTrash(files.project, QStringLiteral("f.txt"));

    // Reads through a context of its own, so the records come from the store and not from the
    // service's list. A single record shows that the purge deleted the stale one and the move
    // added one without leaving duplicates.
    ModelContext reader(container);
    const std::vector<AgentTrashRecord> records = reader.fetch<AgentTrashRecord>();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().item(), item);
}

// A project in a folder on another file system than the data folder's; skipped where the
// machine has no such file system.
class AgentFileTrashAcrossFileSystemsTest : public ::testing::Test {
protected:
    // A skip or failed assertion here keeps the test body from running, so the tests below can
    // rely on `project` being set.
    void SetUp() override
    {
        const QString base = testsupport::otherFileSystemThan(files.dataFolder);
        if (base.isEmpty())
            GTEST_SKIP() << "no writable folder on a file system other than the temporary folder's was found";
        // Held by pointer because its path is known only once the other file system is found. The
        // folder and what is in it go when the fixture is destroyed.
        elsewhere = std::make_unique<QTemporaryDir>(base + QStringLiteral("/ostrel-files-XXXXXX"));
        ASSERT_TRUE(elsewhere->isValid());
        // Links in the path are resolved first, since the tests build their own paths from
        // project.canonicalPath and compare them with what is on disk.
        project = ProjectFilesFixture::makeProject(QFileInfo(elsewhere->path()).canonicalFilePath());
    }

    ProjectFilesFixture files;
    std::unique_ptr<QTemporaryDir> elsewhere;
    CodexProject project;
};

// The trash copies and removes.
TEST_F(AgentFileTrashAcrossFileSystemsTest, TrashAndRestoreCopyWithLinksAndModes)
{
    const QString tool = project.canonicalPath + QStringLiteral("/tools/run.sh");
    ProjectFilesFixture::write(tool, "#!/bin/sh\n");
    // Files are normally created without execute bits, so 0751 can arrive at the other side only
    // if the mode is carried over on purpose.
    ASSERT_EQ(::chmod(QFile::encodeName(tool).constData(), 0751), 0);
    ProjectFilesFixture::link(QStringLiteral("run.sh"), project.canonicalPath + QStringLiteral("/tools/latest"));
    ProjectFilesFixture::write(project.canonicalPath + QStringLiteral("/tools/sub/data.txt"), "data");

    AgentFileService service{std::optional<QString>(files.dataFolder)};
    const AgentTrashItem item = service.moveToTrash(project, QStringLiteral("tools"));
    EXPECT_FALSE(ProjectFilesFixture::exists(project.canonicalPath + QStringLiteral("/tools")));
    EXPECT_EQ(ProjectFilesFixture::permissions(item.trashPath + QStringLiteral("/run.sh")), 0751u);
    // The link keeps its relative text "run.sh", so inside the trash it points at the copy's own
    // run.sh and no longer into the project.
    EXPECT_EQ(QFileInfo(item.trashPath + QStringLiteral("/latest")).symLinkTarget(), item.trashPath + QStringLiteral("/run.sh"));
    EXPECT_EQ(ProjectFilesFixture::read(item.trashPath + QStringLiteral("/sub/data.txt")), QByteArray("data"));

    service.restoreTrashItem(project, item.trashId);
    EXPECT_EQ(ProjectFilesFixture::permissions(tool), 0751u);
    EXPECT_TRUE(QFileInfo(project.canonicalPath + QStringLiteral("/tools/latest")).isSymLink());
    EXPECT_EQ(ProjectFilesFixture::read(project.canonicalPath + QStringLiteral("/tools/sub/data.txt")), QByteArray("data"));
    EXPECT_FALSE(ProjectFilesFixture::exists(item.trashPath));
}

// A move into a trash on another file system whose copy fails halfway, after it copied a folder
// that keeps its source's read-only mode: the trash folder is left as it was (no part of the
// copy, no entry folder), the item stays where it was, and no entry is listed.
TEST_F(AgentFileTrashAcrossFileSystemsTest, AMoveWhoseCopyFailsLeavesTheTrashAsItWas)
{
    const QString tools = project.canonicalPath + QStringLiteral("/tools");
    // Two folders; the one the copy meets first becomes read-only, the other holds a file that
    // cannot be read, so the copy fails after the read-only folder was copied whole.
    ProjectFilesFixture::write(tools + QStringLiteral("/p/kept.txt"), "kept");
    ProjectFilesFixture::write(tools + QStringLiteral("/q/kept.txt"), "kept");
    // The copy is taken to walk the folder in this same unsorted order, so the roles are given out
    // by position and not by name. If the order is q, p, then q becomes read-only and p receives
    // the unreadable file.
    const QStringList order = QDir(tools).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    ASSERT_EQ(order.size(), 2);
    const QString readOnly = tools + QLatin1Char('/') + order.at(0);
    const QString unreadable = tools + QLatin1Char('/') + order.at(1) + QStringLiteral("/secret.txt");
    ProjectFilesFixture::write(unreadable, "secret");
    // The file's folder stays open, so the copy gets as far as this file and fails on opening it.
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    const auto restoreModes = qScopeGuard([&] {
        ::chmod(QFile::encodeName(readOnly).constData(), 0755);
        ::chmod(QFile::encodeName(unreadable).constData(), 0644);
    });

    AgentFileService service{std::optional<QString>(files.dataFolder)};
    // Made beforehand, so that the list taken next describes an existing folder and a leftover
    // entry folder would show up as a difference.
    QDir().mkpath(service.trashFolder().value());
    const QStringList trashBefore = entriesOf(service.trashFolder().value());
    {
        const OrdinaryFileRights rights;
        if (QFile(unreadable).open(QIODevice::ReadOnly))
            GTEST_SKIP() << "this thread reads files of mode 0, so no copy can be made to fail here";
        // The type of the error does not matter here; what counts is the state left behind.
        EXPECT_ANY_THROW(service.moveToTrash(project, QStringLiteral("tools")));
    }
    // The part already copied includes a folder of mode 0555 with a file in it, so the clean-up
    // has to get past that mode to leave nothing.
    EXPECT_EQ(entriesOf(service.trashFolder().value()), trashBefore) << "what the move copied is gone";
    EXPECT_TRUE(service.trashItems(project.id).isEmpty());
    EXPECT_EQ(ProjectFilesFixture::read(readOnly + QStringLiteral("/kept.txt")), QByteArray("kept"));
    EXPECT_TRUE(ProjectFilesFixture::exists(unreadable));
}

// A move into the trash and a restore, on the calling thread or handed off (to the calling
// thread all the same, so that rights lowered there hold for it).
struct Case {
    const char* name;
    std::function<AgentTrashItem(AgentFileService&, const CodexProject&, const QString&)> move;
    std::function<AgentTrashItem(AgentFileService&, const CodexProject&, const QString&)> restore;
};

// Lets one test body check both ways of calling. await() hands back the result of the future or
// throws the error stored in it, so the body sees the same item or the same kind of error either
// way.
QList<Case> movesHereAndHandedOff()
{
    return {
        {"on the calling thread",
         [](AgentFileService& service, const CodexProject& project, const QString& path) {
             return service.moveToTrash(project, path);
         },
         [](AgentFileService& service, const CodexProject& project, const QString& trashID) {
             return service.restoreTrashItem(project, trashID);
         }},
        {"handed off",
         [](AgentFileService& service, const CodexProject& project, const QString& path) {
             return testsupport::await(service.moveToTrashOffThread(project, path, runHere()));
         },
         [](AgentFileService& service, const CodexProject& project, const QString& trashID) {
             return testsupport::await(service.restoreTrashItemOffThread(project, trashID, runHere()));
         }},
    };
}

// A move into a trash on another file system whose copy is whole while the original cannot be
// removed whole, for a read-only folder in it keeps its file: every file of the item is still
// reachable, at its place in the project or in the one entry the trash lists (and keeps after a
// restart) for the whole copy, and the move is answered as partial. The same whether the move
// runs on the calling thread or is handed off.
TEST_F(AgentFileTrashAcrossFileSystemsTest, AMoveWhoseOriginalCannotBeRemovedWholeLeavesEveryFileReachable)
{
    // The moves run here either way: the rights are lowered for this thread only.
    const QList<Case> cases = movesHereAndHandedOff();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tools = project.canonicalPath + QStringLiteral("/tools");
        // Two folders; the one the removal meets first goes whole, the other is read-only and
        // keeps its file.
        ProjectFilesFixture::write(tools + QStringLiteral("/p/file.txt"), "p");
        ProjectFilesFixture::write(tools + QStringLiteral("/q/file.txt"), "q");
        // The removal is taken to follow this order: the first folder goes whole, the second is
        // made read-only and holds on to its file. `paths` keeps the same order, so paths.at(0) is
        // lost from the project and paths.at(1) stays.
        const QStringList order = QDir(tools).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        ASSERT_EQ(order.size(), 2);
        const QStringList paths{order.at(0) + QStringLiteral("/file.txt"), order.at(1) + QStringLiteral("/file.txt")};
        const QString readOnly = tools + QLatin1Char('/') + order.at(1);
        ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
        // Belongs to the round, so the folder is writable again before the next round starts, also
        // when this one ends early.
        const auto restoreMode = qScopeGuard([&] { ::chmod(QFile::encodeName(readOnly).constData(), 0755); });

        AgentFileService service{std::optional<QString>(files.dataFolder)};
        {
            const OrdinaryFileRights rights;
            if (QFile(readOnly + QStringLiteral("/probe")).open(QIODevice::WriteOnly)) {
                QFile::remove(readOnly + QStringLiteral("/probe"));
                GTEST_SKIP() << "this thread writes into read-only folders, so no removal can be made to fail here";
            }
            try {
                c.move(service, project, QStringLiteral("tools"));
                ADD_FAILURE() << "the move was answered as whole";
            } catch (const AgentFileServiceError& error) {
                // The copy is complete but the original is not gone, so neither success nor a
                // plain failure would be true. The caller learns that part of the item is still in
                // the project.
                EXPECT_EQ(error.kind(), AgentFileServiceError::Kind::partiallyTrashed);
            }
        }
        const QList<AgentTrashItem> listed = service.trashItems(project.id);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed.front().originalPath, QStringLiteral("tools"));
        // This service lives for the one call and reads the list from disk, which shows that the
        // entry was saved although the move ended with an error.
        const QList<AgentTrashItem> afterRestart = AgentFileService{std::optional<QString>(files.dataFolder)}.trashItems(project.id);
        ASSERT_EQ(afterRestart.size(), 1);
        EXPECT_EQ(afterRestart.front().trashId, listed.front().trashId);
        EXPECT_EQ(afterRestart.front().trashPath, listed.front().trashPath);
        // The copy holds both files, including the one that could not be removed from the project,
        // which therefore exists twice for now.
        for (const QString& path : paths)
            EXPECT_TRUE(ProjectFilesFixture::exists(listed.front().trashPath + QLatin1Char('/') + path)) << path.toStdString();
        EXPECT_FALSE(ProjectFilesFixture::exists(tools + QLatin1Char('/') + paths.at(0)));
        EXPECT_TRUE(ProjectFilesFixture::exists(tools + QLatin1Char('/') + paths.at(1)));

        // The entry restores: what the project kept (the read-only folder and its file) stays as
        // it is, what it lost comes back from the copy, and the entry and its copy go.
        {
            const OrdinaryFileRights rights;
            // Runs with lowered rights too. That works because the read-only folder already holds
            // its file with the same bytes, so nothing has to be written into it.
            EXPECT_EQ(c.restore(service, project, listed.front().trashId), listed.front());
        }
        EXPECT_EQ(treeOf(tools), (QStringList{"p/", "p/file.txt: p", "q/", "q/file.txt: q"}));
        EXPECT_EQ(ProjectFilesFixture::permissions(readOnly), 0555u);
        EXPECT_TRUE(service.trashItems(project.id).isEmpty());
        EXPECT_TRUE(AgentFileService{std::optional<QString>(files.dataFolder)}.trashItems(project.id).isEmpty());
        EXPECT_FALSE(ProjectFilesFixture::exists(FileManager::parentPath(listed.front().trashPath)));

        // Cleared for the next case.
        ::chmod(QFile::encodeName(readOnly).constData(), 0755);
        FileManager::removeItem(tools);
        // This service was given no clock, so the purge time is counted from the real current time
        // and not from t0.
        service.purgeExpiredTrash(QDateTime::currentDateTimeUtc().addYears(1));
    }
}

// An item holding a read-only folder, trashed whole across file systems, restores for an Agent
// without the rights that pass over modes: the trash's copy keeps the folder's mode, and the
// Agent makes its own folders writable to remove the copy once the item is back. A copy folder
// it may not change (another user's) stays, is logged, and the restore has succeeded all the same.
TEST_F(AgentFileTrashAcrossFileSystemsTest, AnItemHoldingAReadOnlyFolderComesBackWhole)
{
    const QString tools = project.canonicalPath + QStringLiteral("/tools");
    // Gives four rounds: the copied folder belongs to this user or to another, and for each of
    // these the calls run directly and handed off.
    for (const bool copyFolderOfAnotherUser : {false, true}) {
        for (const Case& c : movesHereAndHandedOff()) {
            SCOPED_TRACE(std::string(c.name) + (copyFolderOfAnotherUser ? ", a copy folder of another user" : ""));
            ProjectFilesFixture::write(tools + QStringLiteral("/ro/kept.txt"), "kept");
            ProjectFilesFixture::write(tools + QStringLiteral("/top.txt"), "top");
            setMode(tools + QStringLiteral("/ro"), 0555);
            AgentFileService service{std::optional<QString>(files.dataFolder)};
            // Trashed whole, as it is for an Agent whose rights pass over modes.
            const AgentTrashItem item = service.moveToTrash(project, QStringLiteral("tools"));
            ASSERT_FALSE(ProjectFilesFixture::exists(tools));
            const QString copiedFolder = item.trashPath + QStringLiteral("/ro");
            // The copy has taken over the read-only mode, which is what stands in the way when the
            // copy is to be removed after the restore.
            ASSERT_EQ(ProjectFilesFixture::permissions(copiedFolder), 0555u);
            if (copyFolderOfAnotherUser) {
                // With lowered rights the folder can still be read, so its content can be
                // restored, but its mode can no longer be changed and the copy cannot be cleared
                // away.
                ASSERT_EQ(::chown(QFile::encodeName(copiedFolder).constData(), 65534, 65534), 0);
            }

            QStringList logged;
            AppLogger::setSink([&](const AppLogger::Entry& entry) {
                if (entry.category == QStringLiteral("Files"))
                    logged.append(entry.message);
            });
            {
                const OrdinaryFileRights rights;
                if (writesIntoReadOnlyFolders(copiedFolder)) {
                    // GTEST_SKIP returns at once, so the sink, which writes into this round's
                    // list, is taken out here as well.
                    AppLogger::setSink(nullptr);
                    GTEST_SKIP() << "this thread writes into read-only folders, so no removal can be made to fail here";
                }
                // The restore counts as done when the item is back in the project. A copy that
                // cannot be cleared away changes neither the answer nor the fact that the entry
                // goes.
                EXPECT_EQ(c.restore(service, project, item.trashId), item);
            }
            AppLogger::setSink(nullptr);
            EXPECT_EQ(treeOf(tools), (QStringList{"ro/", "ro/kept.txt: kept", "top.txt: top"}));
            // The folder comes back with its read-only mode, although its copy in the trash had to
            // be dealt with separately.
            EXPECT_EQ(ProjectFilesFixture::permissions(tools + QStringLiteral("/ro")), 0555u);
            EXPECT_TRUE(service.trashItems(project.id).isEmpty());
            EXPECT_TRUE(AgentFileService{std::optional<QString>(files.dataFolder)}.trashItems(project.id).isEmpty());
            if (copyFolderOfAnotherUser) {
                EXPECT_TRUE(ProjectFilesFixture::exists(copiedFolder));
                ASSERT_EQ(logged.size(), 1);
                // Only the start of the message is compared; whatever follows the path is left
                // open.
                EXPECT_TRUE(logged.front().startsWith(QStringLiteral("file.trash.copy-left path=") + item.trashPath))
                    << logged.front().toStdString();
                // The entry is gone, so this copy is no longer listed. The test removes it itself,
                // outside the block with lowered rights.
                FileManager::removeItem(FileManager::parentPath(item.trashPath));
            } else {
                EXPECT_FALSE(ProjectFilesFixture::exists(FileManager::parentPath(item.trashPath)));
                EXPECT_TRUE(logged.isEmpty()) << logged.join(QLatin1Char('\n')).toStdString();
            }

            // The folder came back read-only and is opened up so that tools can be removed before
            // the next round.
            setMode(tools + QStringLiteral("/ro"), 0755);
            FileManager::removeItem(tools);
        }
    }
}

// What a partial move leaves in the project, trashed again, holds folders alone: the move fails
// as the removal did and adds no entry, and the one entry of the first move brings every file
// back.
TEST_F(AgentFileTrashAcrossFileSystemsTest, ALeftoverOfFoldersTrashedAgainAddsNoEntry)
{
    const QString tools = project.canonicalPath + QStringLiteral("/tools");
    // Two folders; the one the removal meets first holds the file and goes, the other is
    // read-only and keeps an empty folder.
    QDir().mkpath(tools + QStringLiteral("/p"));
    QDir().mkpath(tools + QStringLiteral("/q"));
    const QStringList order = QDir(tools).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    ASSERT_EQ(order.size(), 2);
    // Written only after the order is known, because the file has to lie in the folder that is
    // removed first. What then stays in the project is folders alone.
    ProjectFilesFixture::write(tools + QLatin1Char('/') + order.at(0) + QStringLiteral("/file.txt"), "file");
    const QString readOnly = tools + QLatin1Char('/') + order.at(1);
    // An empty folder inside a read-only one cannot be removed, so both of them stay behind after
    // the move.
    QDir().mkpath(readOnly + QStringLiteral("/sub"));
    setMode(readOnly, 0555);
    const auto restoreMode = qScopeGuard([&] { ::chmod(QFile::encodeName(readOnly).constData(), 0755); });

    AgentFileService service{std::optional<QString>(files.dataFolder)};
    // Stays in force to the end of the test, so the restore runs with lowered rights as well. It
    // is declared after the mode guard and therefore ends before that guard changes the folder
    // back.
    const OrdinaryFileRights rights;
    if (writesIntoReadOnlyFolders(readOnly))
        GTEST_SKIP() << "this thread writes into read-only folders, so no removal can be made to fail here";
    expectRefusal([&] { service.moveToTrash(project, QStringLiteral("tools")); },
                  AgentFileServiceError::Kind::partiallyTrashed);
    ASSERT_EQ(service.trashItems(project.id).size(), 1);
    const AgentTrashItem entry = service.trashItems(project.id).front();
    ASSERT_EQ(treeOf(tools), (QStringList{order.at(1) + QLatin1Char('/'), order.at(1) + QStringLiteral("/sub/")}));

    // A second entry would hold no file and so would save nothing. The move therefore reports the
    // failed removal itself, not partiallyTrashed.
    EXPECT_THROW(service.moveToTrash(project, QStringLiteral("tools")), FileSystemError);
    EXPECT_EQ(service.trashItems(project.id), QList<AgentTrashItem>{entry});
    // The second attempt's copy is gone too: the trash holds a single folder, named by the first
    // entry's id.
    EXPECT_EQ(entriesOf(service.trashFolder().value()), QStringList{entry.trashId});
    EXPECT_EQ(treeOf(tools), (QStringList{order.at(1) + QLatin1Char('/'), order.at(1) + QStringLiteral("/sub/")}));

    // The folders that stayed are kept as they are, and the file, which by now exists only in the
    // copy, comes back with its folder.
    EXPECT_EQ(service.restoreTrashItem(project, entry.trashId), entry);
    // Which folder holds the file depends on the listing order, so the expected lines are built
    // from it and sorted the way treeOf() sorts. For the order q, p they are "p/", "p/sub/", "q/"
    // and "q/file.txt: file".
    QStringList everything{order.at(0) + QLatin1Char('/'), order.at(0) + QStringLiteral("/file.txt: file"),
                           order.at(1) + QLatin1Char('/'), order.at(1) + QStringLiteral("/sub/")};
    everything.sort();
    EXPECT_EQ(treeOf(tools), everything);
    EXPECT_TRUE(service.trashItems(project.id).isEmpty());
    EXPECT_TRUE(entriesOf(service.trashFolder().value()).isEmpty());
}

} // namespace
