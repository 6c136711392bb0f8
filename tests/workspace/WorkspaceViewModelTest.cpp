/*
 * Drives the workspace view model through grouping, adding, scanning, loading and deleting, and
 * checks what it shows, stores, logs and signals. The grouping table calls a static function on
 * plain values, while the larger fixture puts the model over a real store file and a Codex folder
 * on disk. The smaller fixture swaps in plain lists whose fetches can be made to throw. Both
 * fixtures route the log into a list of lines through one process-wide sink, so that sink has to
 * be removed again after a test. Tests that load first usually clear the list, so that what is
 * compared afterwards comes from the operation under test.
 */
#include "CatalogueTestValues.h"
#include "support/AwaitTask.h"
#include "support/CountingWorkspaceRepository.h"

#include "core/store/ModelContainerFactory.h"
#include "core/text/Localisation.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/logging/AppLogger.h"
#include "platform/store/ModelStoreError.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/SqlWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using testsupport::await;

namespace {

using catalogue_test::at;

// Turns a task without a value into one that ends in true, which gives run() a result to assert
// on. The task is taken by value so that the coroutine owns it while suspended.
QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// Runs an operation that yields nothing to its end.
void run(QCoro::Task<> task)
{
    // A fatal assertion in a helper returns from the helper alone, so a test goes on after a
    // failed run().
    ASSERT_TRUE(await(finished(std::move(task))));
}

// The id is new on each call, so two roots at one path still differ by id. The bookmark and the
// last scan time start empty. The minute becomes the creation time, which tests with several roots
// use to fix their order.
WorkspaceRoot makeRoot(const QString& path, bool isEnabled = true, int createdMinute = 0)
{
    // fileName() is the text after the last slash: /u/w gives w, while /u/w/ and / give an empty
    // name.
    return WorkspaceRoot{QUuid::createUuid(), path,       QFileInfo(path).fileName(), isEnabled, std::nullopt,
                         at(createdMinute),   std::nullopt};
}

// The minute is the time of last activity, which decides the order of sessions and projects. Title
// and file path are derived from the id, so the id alone tells two sessions apart in a table row.
DiscoveredCodexSession found(const QString& id, const QString& projectPath, int minute)
{
    return DiscoveredCodexSession{id, projectPath, QStringLiteral("Title ") + id,
                                  QStringLiteral("/codex/") + id + QStringLiteral(".jsonl"), at(minute)};
}

// ---------------------------------------------------------------------------------------------
// Grouping

struct ExpectedProject {
    // Compared as an exact string, so it also pins which spelling of a folder becomes the key.
    QString canonicalPath;
    // Position in the case's own root list. The ids are random, so the row can't name one and the
    // loop looks it up.
    int rootIndex;
    QString name;
    // In the order the project must list them, not the order they were scanned.
    QStringList sessionIDs;
};

// Each row is one scan result plus one root list, with the projects expected in order. In the
// first row /u/w/app/x lies under both /u/w and /u/w/app and goes to index 1, the deeper one,
// while /u/w/other lies under /u/w alone and goes to index 0.
TEST(WorkspaceViewModelGrouping, SessionsGoToTheDeepestEnabledRootThatHoldsTheirFolder)
{
    // The same visible name in two encodings: here é is the single code point U+00E9, below it is
    // e followed by U+0301. QString's == sees two different strings, so grouping them together
    // needs a comparison that normalises.
    const QString composed = QStringLiteral("/u/caf\u00e9");
    const QString decomposed = QStringLiteral("/u/cafe\u0301");
    const struct {
        const char* name;
        // Order matters in a row with two roots at one path: with /u, /u/w and /u/w, the claim
        // goes to index 1, not 2.
        QList<WorkspaceRoot> roots;
        // Order matters for equal times. Minutes 1, 5, 9 and 5 for old, tie1, new and tie2 come
        // out as new, tie1, tie2, old, so the sort has to be stable.
        QList<DiscoveredCodexSession> sessions;
        // An empty list means that no session was claimed, which must give no project at all
        // rather than an empty one.
        QList<ExpectedProject> expected;
    } cases[] = {
        {"the deeper of two nested roots wins",
         {makeRoot(QStringLiteral("/u/w")), makeRoot(QStringLiteral("/u/w/app"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/app/x"), 2), found(QStringLiteral("b"), QStringLiteral("/u/w/other"), 1)},
         {{QStringLiteral("/u/w/app/x"), 1, QStringLiteral("x"), {QStringLiteral("a")}},
          {QStringLiteral("/u/w/other"), 0, QStringLiteral("other"), {QStringLiteral("b")}}}},
        {"the deeper root wins whatever the list order",
         {makeRoot(QStringLiteral("/u/w/app")), makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/app/x"), 1)},
         {{QStringLiteral("/u/w/app/x"), 0, QStringLiteral("x"), {QStringLiteral("a")}}}},
        {"a session at the root itself names the project after the root",
         {makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w"), 1)},
         {{QStringLiteral("/u/w"), 0, QStringLiteral("w"), {QStringLiteral("a")}}}},
        {"a root does not hold a sibling sharing its first letters",
         {makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/work/x"), 1), found(QStringLiteral("b"), QStringLiteral("/u/w2"), 1)},
         {}},
        {"a disabled deeper root leaves its sessions to the enabled one above",
         {makeRoot(QStringLiteral("/u/w")), makeRoot(QStringLiteral("/u/w/app"), false)},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/app/x"), 1)},
         {{QStringLiteral("/u/w/app/x"), 0, QStringLiteral("x"), {QStringLiteral("a")}}}},
        {"no enabled root drops every session",
         {makeRoot(QStringLiteral("/u/w"), false)},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/x"), 1)},
         {}},
        {"sessions outside every root are dropped, the others kept",
         {makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("a"), QStringLiteral("/elsewhere"), 3), found(QStringLiteral("b"), QStringLiteral("/u/w/x"), 1)},
         {{QStringLiteral("/u/w/x"), 0, QStringLiteral("x"), {QStringLiteral("b")}}}},
        {"an empty scan gives no project", {makeRoot(QStringLiteral("/u/w"))}, {}, {}},
        {"one folder is one project, its sessions newest first, equal times in scan order",
         {makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("old"), QStringLiteral("/u/w/x"), 1), found(QStringLiteral("tie1"), QStringLiteral("/u/w/x"), 5),
          found(QStringLiteral("new"), QStringLiteral("/u/w/x"), 9), found(QStringLiteral("tie2"), QStringLiteral("/u/w/x"), 5)},
         {{QStringLiteral("/u/w/x"), 0, QStringLiteral("x"),
           {QStringLiteral("new"), QStringLiteral("tie1"), QStringLiteral("tie2"), QStringLiteral("old")}}}},
        {"projects come newest first",
         {makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/old"), 1), found(QStringLiteral("b"), QStringLiteral("/u/w/new"), 7),
          found(QStringLiteral("c"), QStringLiteral("/u/w/old"), 4)},
         {{QStringLiteral("/u/w/new"), 0, QStringLiteral("new"), {QStringLiteral("b")}},
          {QStringLiteral("/u/w/old"), 0, QStringLiteral("old"), {QStringLiteral("c"), QStringLiteral("a")}}}},
        {"the root / holds every absolute path and names its own project /",
         {makeRoot(QStringLiteral("/"))},
         {found(QStringLiteral("a"), QStringLiteral("/"), 2), found(QStringLiteral("b"), QStringLiteral("/srv/app"), 1)},
         {{QStringLiteral("/"), 0, QStringLiteral("/"), {QStringLiteral("a")}},
          {QStringLiteral("/srv/app"), 0, QStringLiteral("app"), {QStringLiteral("b")}}}},
        {"a root written with a trailing / holds its subfolders",
         {makeRoot(QStringLiteral("/u/w/"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/x"), 1)},
         {{QStringLiteral("/u/w/x"), 0, QStringLiteral("x"), {QStringLiteral("a")}}}},
        {"of two roots at one path the earlier one claims",
         {makeRoot(QStringLiteral("/u")), makeRoot(QStringLiteral("/u/w")), makeRoot(QStringLiteral("/u/w"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/x"), 1)},
         {{QStringLiteral("/u/w/x"), 1, QStringLiteral("x"), {QStringLiteral("a")}}}},
        {"letter case is significant",
         {makeRoot(QStringLiteral("/u/W"))},
         {found(QStringLiteral("a"), QStringLiteral("/u/w/x"), 1)},
         {}},
        {"one folder written in two Unicode forms is one project, keyed as first seen",
         {makeRoot(decomposed)},
         {found(QStringLiteral("a"), composed + QStringLiteral("/x"), 2), found(QStringLiteral("b"), decomposed + QStringLiteral("/x"), 1)},
         {{composed + QStringLiteral("/x"), 0, QStringLiteral("x"), {QStringLiteral("a"), QStringLiteral("b")}}}},
    };
    for (const auto& c : cases) {
        const QList<DiscoveredCodexProject> projects = WorkspaceViewModel::buildDiscoveredProjects(c.sessions, c.roots);
        // Fatal on purpose: the loop below indexes both lists by position, so a size mismatch has
        // to stop here. It also ends the remaining rows.
        ASSERT_EQ(projects.size(), c.expected.size()) << c.name;
        for (qsizetype i = 0; i < projects.size(); ++i) {
            const DiscoveredCodexProject& project = projects.at(i);
            const ExpectedProject& expected = c.expected.at(i);
            EXPECT_EQ(project.canonicalPath, expected.canonicalPath) << c.name;
            // Comparing ids rather than paths tells two roots at the same path apart.
            EXPECT_EQ(project.workspaceRootID, c.roots.at(expected.rootIndex).id) << c.name;
            EXPECT_EQ(project.name, expected.name) << c.name;
            QStringList ids;
            // Starts invalid so that the first session sets it whatever its time.
            QDateTime latest;
            for (const DiscoveredCodexSession& session : project.sessions) {
                ids.append(session.providerSessionID);
                // Recomputes the newest time from the sessions themselves, independent of their
                // order. For /u/w/old with minutes 4 and 1 the project must carry minute 4.
                if (!latest.isValid() || session.lastActivityAt > latest)
                    latest = session.lastActivityAt;
            }
            EXPECT_EQ(ids, expected.sessionIDs) << c.name;
            EXPECT_EQ(project.lastActivityAt, latest) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Operations

// A repository whose chosen operations fail as a broken store would; the rest go to plain lists.
class FailingRepository final : public CountingWorkspaceRepository {
public:
    // Names of the fetches that should throw. It can be changed between calls, so a test can load
    // once successfully and then break one step.
    std::set<QString> failing;

    // The check comes before the base call, so a failing fetch throws without reaching the lists.
    QList<WorkspaceRoot> fetchWorkspaceRoots() override
    {
        failIf(QStringLiteral("fetchWorkspaceRoots"));
        return CountingWorkspaceRepository::fetchWorkspaceRoots();
    }
    // Failing here while the roots still succeed lets a load break halfway, with the roots already
    // fetched.
    QList<CodexProject> fetchProjects() override
    {
        failIf(QStringLiteral("fetchProjects"));
        return CountingWorkspaceRepository::fetchProjects();
    }

private:
    void failIf(const QString& operation) const
    {
        // The text "injected" is what the load test looks for at the end of the log line.
        if (failing.count(operation))
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("injected"));
    }
};

// The six change signals of one view model, counted.
struct Notifications {
    // Counting starts at construction, so whatever the model signalled earlier is left out. Tests
    // make one right before the step they measure.
    explicit Notifications(WorkspaceViewModel& model)
        : hasLoaded(&model, &WorkspaceViewModel::hasLoadedChanged),
          roots(&model, &WorkspaceViewModel::workspaceRootsChanged),
          projects(&model, &WorkspaceViewModel::codexProjectsChanged),
          sessions(&model, &WorkspaceViewModel::codexSessionsChanged),
          state(&model, &WorkspaceViewModel::stateChanged),
          error(&model, &WorkspaceViewModel::errorChanged)
    {
    }
    // The order is loaded flag, roots, projects, sessions, state, error. So {0, 0, 0, 0, 0, 1}
    // means that the error alone changed, once.
    QList<qsizetype> counts() const
    {
        return {hasLoaded.count(), roots.count(), projects.count(), sessions.count(), state.count(), error.count()};
    }
    QSignalSpy hasLoaded, roots, projects, sessions, state, error;
};

// A view model over a real store file and a real Codex data folder, with its log lines caught.
class WorkspaceViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The members below were already built from this directory when the check runs. A fatal
        // failure here keeps the test body from running.
        ASSERT_TRUE(temporary.isValid());
        // The sink holds a pointer to this fixture, so it must not stay installed past TearDown.
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            // The scanner logs from its own thread; only the view model's lines are kept.
            if (entry.category != logCategory)
                return;
            // Samples the access count at the moment the completion line is logged, while the
            // operation is still running. Checked after the await, the count would already have
            // dropped back.
            if (entry.message.startsWith(QStringLiteral("Codex workspace scan completed")))
                accessAtScanEnd = SecurityScopedBookmark::accessCount(watchedPath);
            // The level is put in front of the text, so one string comparison covers both. Levels
            // other than Info are recorded as "error ".
            lines.append((entry.level == AppLogger::Level::Info ? QStringLiteral("info ") : QStringLiteral("error ")) +
                             entry.message);
        });
    }
    // Runs before the members are destroyed, so no later log line can reach a list that is gone.
    void TearDown() override { AppLogger::setSink(nullptr); }

    // Paths are built on the canonical base, so they can be compared directly with the resolved
    // paths that the model stores. Parents are created too, and a directory that already exists is
    // no failure.
    QString makeDirectory(const QString& relative)
    {
        const QString path = base + QLatin1Char('/') + relative;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // A Codex session file whose working directory is `folder`.
    void writeCodexSession(const QString& id, const QString& folder, const QString& timestamp)
    {
        // The payload carries the working directory and the time that the tests expect to see in
        // the catalogue. The folder name below stays the same whatever the timestamp is.
        const QJsonObject payload{{QStringLiteral("id"), id},
                                  {QStringLiteral("cwd"), folder},
                                  {QStringLiteral("title"), QStringLiteral("Session ") + id},
                                  {QStringLiteral("timestamp"), timestamp}};
        const QJsonObject line{{QStringLiteral("type"), QStringLiteral("session_meta")}, {QStringLiteral("payload"), payload}};
        // Also creates the Codex folder itself. Tests that write no session create it by hand when
        // they want an empty scan instead of an unavailable store.
        QDir().mkpath(codexHome + QStringLiteral("/sessions/2025/01/20"));
        QFile file(codexHome + QStringLiteral("/sessions/2025/01/20/rollout-") + id + QStringLiteral(".jsonl"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file holds one compact JSON object ended by a newline. It is flushed and closed when
        // the helper returns, before a scan reads it.
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }

    // Makes writes of one record type throw while other types still go through. The fault stays
    // until it is replaced by nullptr, which tests do before they look at the store again.
    void failStoreWrites(const QString& recordType)
    {
        // Captured by value, because the function outlives this call and its parameter.
        container->setWriteFaultForTesting([recordType](const QString& written) {
            if (written == recordType)
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
        });
    }

    // Members are built in the order written, and each uses those above it: folder, store,
    // repository, scanner, then the view model. Moving one up would hand an unbuilt object to the
    // next.
    const QString logCategory = QStringLiteral("WorkspaceViewModelTest");
    QTemporaryDir temporary;
    // A temporary folder may itself be reached through a symbolic link. Resolving it once here
    // keeps comparisons with canonical paths exact.
    const QString base = QFileInfo(temporary.path()).canonicalFilePath();
    std::shared_ptr<ModelContainer> container = makeModelContainerAt(base + QStringLiteral("/store.sqlite"));
    std::shared_ptr<SqlWorkspaceRepository> repository =
        std::make_shared<SqlWorkspaceRepository>(ModelContext(container));
    // Just a path: nothing creates the folder here, and the test of a missing Codex folder depends
    // on that.
    const QString codexHome = base + QStringLiteral("/codex");
    std::shared_ptr<CodexSessionScanner> scanner = std::make_shared<CodexSessionScanner>(codexHome);
    WorkspaceViewModel viewModel{repository, scanner, AppLogger(logCategory)};
    QStringList lines;
    // The directory whose security-scoped access is counted when a scan logs its end.
    QString watchedPath;
    // Stays -1 when no scan logged its end, which tells that case apart from a count of 0.
    int accessAtScanEnd = -1;
};

// Follows one add from the directory to the catalogue: the root is saved, the lists are reloaded,
// and the scan files both sessions under projects/alpha.
TEST_F(WorkspaceViewModelTest, AddingADirectoryMakesAnEnabledRootThenScansUnderIt)
{
    const QString projects = makeDirectory(QStringLiteral("projects"));
    const QString alpha = makeDirectory(QStringLiteral("projects/alpha"));
    writeCodexSession(QStringLiteral("s1"), alpha, QStringLiteral("2025-01-20T10:00:00Z"));
    writeCodexSession(QStringLiteral("s2"), alpha, QStringLiteral("2025-01-21T10:00:00Z"));
    // One millisecond of slack, so that rounding of the creation time can't fail the check below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    // Must be set before the add, since the sink reads it while the scan is finishing.
    watchedPath = projects;

    EXPECT_TRUE(await(viewModel.addWorkspaceRoot(projects)));

    EXPECT_EQ(accessAtScanEnd, 1) << "the directory stays open through the save, the reload and the whole scan";
    // Opening and closing are balanced once the add has ended.
    EXPECT_EQ(SecurityScopedBookmark::accessCount(projects), 0);

    ASSERT_EQ(viewModel.workspaceRoots().size(), 1);
    const WorkspaceRoot root = viewModel.workspaceRoots().front();
    EXPECT_EQ(root.path, projects);
    EXPECT_EQ(root.name, QStringLiteral("projects"));
    EXPECT_TRUE(root.isEnabled);
    EXPECT_GE(root.createdAt, before);
    // Fatal, because the next line dereferences the bookmark.
    ASSERT_TRUE(root.bookmarkData);
    EXPECT_EQ(SecurityScopedBookmark::resolve(*root.bookmarkData)->path, projects);
    EXPECT_TRUE(root.lastScannedAt) << "the scan that followed stamped the new root";

    ASSERT_EQ(viewModel.codexProjects().size(), 1);
    const CodexProject project = viewModel.codexProjects().front();
    EXPECT_EQ(project.canonicalPath, alpha);
    EXPECT_EQ(project.name, QStringLiteral("alpha"));
    EXPECT_EQ(project.workspaceRootID, root.id);
    QStringList sessionIDs;
    for (const CodexSession& session : viewModel.sessions(project.id))
        sessionIDs.append(session.providerSessionID);
    // Newest first: s2 is from 21 January and s1 from 20 January, though s1 was written first.
    EXPECT_EQ(sessionIDs, (QStringList{QStringLiteral("s2"), QStringLiteral("s1")}));
    // An id that belongs to no project gives an empty list, not an error.
    EXPECT_TRUE(viewModel.sessions(QUuid::createUuid()).isEmpty());

    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    EXPECT_TRUE(viewModel.hasLoaded());
    EXPECT_FALSE(viewModel.error());
    // The whole list is compared, so this also shows that the reload inside an add does not log a
    // "Workspace loaded" line of its own.
    EXPECT_EQ(lines, QStringList{QStringLiteral("info Codex workspace scan completed projects=1 sessions=2")});
    // The lists shown and the store agree field by field, including the scan time stamped last.
    EXPECT_EQ(repository->fetchWorkspaceRoots(), viewModel.workspaceRoots());
}

// Path and bookmark deliberately differ: the path is resolved so that sessions can be matched
// against it, while the bookmark still leads to what was chosen.
TEST_F(WorkspaceViewModelTest, AddingALinkStoresTheDirectoryItLeadsToAndBookmarksTheLink)
{
    const QString target = makeDirectory(QStringLiteral("real/target"));
    const QString link = base + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(target, link));
    QDir().mkpath(codexHome);

    // The trailing /./ adds a second thing to clean up besides the link.
    EXPECT_TRUE(await(viewModel.addWorkspaceRoot(link + QStringLiteral("/./"))));

    ASSERT_EQ(viewModel.workspaceRoots().size(), 1);
    const WorkspaceRoot root = viewModel.workspaceRoots().front();
    EXPECT_EQ(root.path, target);
    EXPECT_EQ(root.name, QStringLiteral("target"));
    ASSERT_TRUE(root.bookmarkData);
    // The bookmark keeps the link unresolved, but without the /./ of the input.
    EXPECT_EQ(SecurityScopedBookmark::resolve(*root.bookmarkData)->path, link);
    // Asked for with the exact spelling that was passed in.
    EXPECT_EQ(SecurityScopedBookmark::accessCount(link + QStringLiteral("/./")), 0);
}

TEST_F(WorkspaceViewModelTest, AddingWhatIsNoDirectoryChangesNothingButTheError)
{
    const QString file = base + QStringLiteral("/notes.txt");
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.close();
    const QString dangling = base + QStringLiteral("/dangling");
    // The target is never created, so the link exists while the directory behind it does not.
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/gone"), dangling));
    // Brings the state to loaded first, so that a refused add can be seen to leave it there.
    run(viewModel.load());
    lines.clear();

    const struct {
        const char* name;
        // The relative case "." names a directory that does exist, so it shows that being relative
        // is enough to be refused.
        QString path;
    } cases[] = {
        {"a file", file},
        {"a missing path", base + QStringLiteral("/missing")},
        {"a link to nothing", dangling},
        {"an empty path", QString()},
        {"a relative path to an existing directory", QStringLiteral(".")},
    };
    for (const auto& c : cases) {
        // Setting an equal error sends no signal, so without this reset the second case would
        // count 0 instead of 1. It comes before the spies so that the reset itself isn't counted.
        viewModel.setError(std::nullopt);
        Notifications notifications(viewModel);
        EXPECT_FALSE(await(viewModel.addWorkspaceRoot(c.path))) << c.name;
        EXPECT_EQ(viewModel.error(), WorkspaceViewError::invalidDirectory()) << c.name;
        EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded) << c.name;
        EXPECT_EQ(notifications.counts(), (QList<qsizetype>{0, 0, 0, 0, 0, 1})) << c.name << ": only the error moved";
        EXPECT_EQ(SecurityScopedBookmark::accessCount(c.path), 0) << c.name;
    }
    EXPECT_TRUE(repository->fetchWorkspaceRoots().isEmpty());
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();

    // Before any load the state stays idle as well.
    WorkspaceViewModel fresh(repository, scanner, AppLogger(logCategory));
    // The same refusal on a model that never loaded, to show that the state is left alone rather
    // than set to loaded.
    EXPECT_FALSE(await(fresh.addWorkspaceRoot(file)));
    EXPECT_EQ(fresh.state(), WorkspaceLoadState::idle);
    EXPECT_EQ(fresh.error(), WorkspaceViewError::invalidDirectory());
}

// The existing root is recognised by its resolved path, so adding through a link finds it. The add
// still reports success and still scans.
TEST_F(WorkspaceViewModelTest, ReaddingARootKeepsItAsItIsAndStillScans)
{
    const QString folder = makeDirectory(QStringLiteral("work"));
    QFile::link(folder, base + QStringLiteral("/work-link"));
    QDir().mkpath(codexHome);
    // Disabled and with a made-up bookmark, so that re-enabling it or writing a new bookmark would
    // show in the comparison.
    WorkspaceRoot disabled = makeRoot(folder, false, 1);
    disabled.bookmarkData = QByteArray("kept bookmark");
    // This time must survive the scan that follows: a disabled root isn't stamped, unlike the
    // enabled ones in the other tests.
    disabled.lastScannedAt = at(2);
    repository->saveWorkspaceRoot(disabled);
    run(viewModel.load());
    lines.clear();

    // Through another spelling of the same directory.
    EXPECT_TRUE(await(viewModel.addWorkspaceRoot(base + QStringLiteral("/work-link"))));

    EXPECT_EQ(viewModel.workspaceRoots(), QList<WorkspaceRoot>{disabled}) << "no second root, no field changed";
    EXPECT_EQ(repository->fetchWorkspaceRoots(), QList<WorkspaceRoot>{disabled});
    EXPECT_EQ(lines, QStringList{QStringLiteral("info Codex workspace scan completed projects=0 sessions=0")});
    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
}

// The root is the first thing an add writes, so failing that write shows that nothing after it
// runs, although a session is waiting on disk.
TEST_F(WorkspaceViewModelTest, AFailedSaveOfTheRootEndsLoadedWithSaveFailedAndNoScan)
{
    const QString folder = makeDirectory(QStringLiteral("work"));
    const QString alpha = makeDirectory(QStringLiteral("work/alpha"));
    writeCodexSession(QStringLiteral("s1"), alpha, QStringLiteral("2025-01-20T10:00:00Z"));
    failStoreWrites(QStringLiteral("WorkspaceRootRecord"));

    EXPECT_FALSE(await(viewModel.addWorkspaceRoot(folder)));
    // Lifted before the checks, so the fault covers the add alone.
    container->setWriteFaultForTesting(nullptr);

    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    EXPECT_EQ(viewModel.error(), WorkspaceViewError::saveFailed());
    // The state and this flag are separate: the state says that nothing is in progress, while the
    // flag needs a load or scan that succeeded.
    EXPECT_FALSE(viewModel.hasLoaded()) << "no load and no scan reached loaded";
    EXPECT_TRUE(repository->fetchWorkspaceRoots().isEmpty());
    EXPECT_TRUE(repository->fetchProjects().isEmpty()) << "no scan ran";
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("error Workspace root save failed error=")))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("disk full")));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(folder), 0);
}

// The counts in the log line describe the catalogue after the reload, not the scan result. Two
// sessions in alpha plus the stored old one make 3, and alpha plus earlier make 2 projects. The
// stray session lies outside the root and is not counted.
TEST_F(WorkspaceViewModelTest, AScanLogsTheWholeCatalogueAfterItsReload)
{
    const QString work = makeDirectory(QStringLiteral("work"));
    const QString alpha = makeDirectory(QStringLiteral("work/alpha"));
    const QString outside = makeDirectory(QStringLiteral("outside"));
    const WorkspaceRoot root = makeRoot(work);
    repository->saveWorkspaceRoot(root);
    // Known from an earlier scan and not found by this one: it stays in the catalogue.
    const CodexProject earlier{QUuid::createUuid(), root.id, work + QStringLiteral("/earlier"), QStringLiteral("earlier"),
                               true, at(1), at(1)};
    repository->saveProject(earlier);
    repository->saveSession(CodexSession{QUuid::createUuid(), earlier.id, QStringLiteral("old"), QStringLiteral("Old"),
                                         CodexSessionState::Restorable, QStringLiteral("/codex/old.jsonl"), std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, at(1), at(1)});
    // The 2026 times put alpha ahead of the earlier project, whose activity is at(1).
    writeCodexSession(QStringLiteral("s1"), alpha, QStringLiteral("2026-01-20T10:00:00Z"));
    writeCodexSession(QStringLiteral("s2"), alpha, QStringLiteral("2026-01-22T10:00:00Z"));
    writeCodexSession(QStringLiteral("stray"), outside, QStringLiteral("2026-01-21T10:00:00Z"));
    run(viewModel.load());
    // Set after the load, because a load would clear it as well.
    viewModel.setError(WorkspaceViewError::loadFailed());
    lines.clear();

    run(viewModel.scanCodexWorkspace());

    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    EXPECT_FALSE(viewModel.error()) << "a scan clears an earlier error";
    EXPECT_EQ(lines, QStringList{QStringLiteral("info Codex workspace scan completed projects=2 sessions=3")});
    QStringList paths;
    for (const CodexProject& project : viewModel.codexProjects())
        paths.append(project.canonicalPath);
    EXPECT_EQ(paths, (QStringList{alpha, earlier.canonicalPath})) << "newest first; the stray session joined nothing";
    // List equality includes the order, so the model must show the same sequence that the store
    // returns.
    EXPECT_EQ(viewModel.codexProjects(), repository->fetchProjects());
    EXPECT_EQ(viewModel.codexSessions(), repository->fetchSessions());
}

// An unreadable Codex store is not a failed scan: the state ends in loaded, with the error beside
// it.
TEST_F(WorkspaceViewModelTest, AMissingCodexFolderIsReconciledAsEmptyAndShownWithoutALogLine)
{
    const WorkspaceRoot root = makeRoot(makeDirectory(QStringLiteral("work")));
    repository->saveWorkspaceRoot(root);
    // Guards the setup, since an existing folder would turn this into an ordinary empty scan.
    ASSERT_FALSE(QFileInfo::exists(codexHome));
    run(viewModel.load());
    lines.clear();

    run(viewModel.scanCodexWorkspace());

    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    EXPECT_TRUE(viewModel.hasLoaded());
    EXPECT_EQ(viewModel.error(), WorkspaceViewError::codexSessionStoreUnavailable());
    ASSERT_EQ(viewModel.workspaceRoots().size(), 1);
    EXPECT_TRUE(viewModel.workspaceRoots().front().lastScannedAt) << "the empty result was applied to the roots";
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();

    // When applying that empty result fails too, the screen learns that nothing was saved.
    WorkspaceViewModel second(repository, scanner, AppLogger(logCategory));
    // A second model over the same store starts without the error left in the first.
    run(second.load());
    lines.clear();
    // Applying an empty result still stamps the roots, so this record type is the one to break.
    failStoreWrites(QStringLiteral("WorkspaceRootRecord"));
    run(second.scanCodexWorkspace());
    container->setWriteFaultForTesting(nullptr);
    EXPECT_EQ(second.state(), WorkspaceLoadState::failed);
    // The failed save takes the place of the message about the unavailable store, since both can't
    // be shown in one field.
    EXPECT_EQ(second.error(), WorkspaceViewError::saveFailed());
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(WorkspaceViewModelTest, AScanWhoseResultCannotBeSavedFailsWithLoadFailed)
{
    const QString work = makeDirectory(QStringLiteral("work"));
    const QString alpha = makeDirectory(QStringLiteral("work/alpha"));
    repository->saveWorkspaceRoot(makeRoot(work));
    writeCodexSession(QStringLiteral("s1"), alpha, QStringLiteral("2025-01-20T10:00:00Z"));
    run(viewModel.load());
    lines.clear();
    // The sessions are read without trouble, and the failure comes when the first project is
    // written.
    failStoreWrites(QStringLiteral("CodexProjectRecord"));

    run(viewModel.scanCodexWorkspace());
    container->setWriteFaultForTesting(nullptr);

    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::failed);
    // The error is loadFailed although a write failed. In the test above, where the Codex folder
    // is missing, a failed write ends in saveFailed instead.
    EXPECT_EQ(viewModel.error(), WorkspaceViewError::loadFailed());
    EXPECT_TRUE(viewModel.hasLoaded()) << "an earlier load keeps it";
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("error Codex workspace scan failed error=")))
        << lines.front().toStdString();
    // Nothing of the failed result is left in the store.
    EXPECT_TRUE(repository->fetchProjects().isEmpty());
}

TEST_F(WorkspaceViewModelTest, AnAddOutlivingItsViewModelEndsWithoutTouchingItAndGivesAccessBack)
{
    const QString folder = makeDirectory(QStringLiteral("work"));
    QDir().mkpath(codexHome);
    auto doomed = std::make_unique<WorkspaceViewModel>(repository, scanner, AppLogger(logCategory));

    // A QCoro task starts running at the call and returns here at its first suspension, so the
    // root is already saved when the next line destroys the model.
    QCoro::Task<bool> adding = doomed->addWorkspaceRoot(folder);
    doomed.reset();
    // The result still says that the add succeeded, since it was the model that went away and not
    // the save.
    EXPECT_TRUE(await(std::move(adding)));

    EXPECT_EQ(SecurityScopedBookmark::accessCount(folder), 0);
    EXPECT_EQ(repository->fetchWorkspaceRoots().size(), 1) << "the save happened before the scan was awaited";
    // An add whose model lives on logs the end of its scan, but here that line has to be missing.
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
}

// Positions refer to the list as shown. Those outside it are skipped, and valid ones in the same
// call still count.
TEST_F(WorkspaceViewModelTest, DeletingTakesOnlyPositionsInsideTheList)
{
    // Creation minutes 1, 2 and 3 fix the order of the list, so position 0 is this root.
    const WorkspaceRoot first = makeRoot(makeDirectory(QStringLiteral("a")), true, 1);
    const WorkspaceRoot second = makeRoot(makeDirectory(QStringLiteral("b")), true, 2);
    const WorkspaceRoot third = makeRoot(makeDirectory(QStringLiteral("c")), false, 3);
    for (const WorkspaceRoot& root : {first, second, third})
        repository->saveWorkspaceRoot(root);
    // Belongs to the root deleted below, to show that the projects under a root leave with it.
    const CodexProject project{QUuid::createUuid(), first.id, first.path + QStringLiteral("/p"), QStringLiteral("p"),
                               true, at(1), at(1)};
    repository->saveProject(project);
    run(viewModel.load());
    viewModel.setError(WorkspaceViewError::invalidDirectory());
    lines.clear();

    {
        Notifications notifications(viewModel);
        // With three roots the valid positions are 0 to 2, so 3 is the first one past the end.
        // Without a valid position there is no reload either, hence no signal even for the state.
        run(viewModel.deleteWorkspaceRoots({3, 7, -1}));
        EXPECT_EQ(notifications.counts(), (QList<qsizetype>{0, 0, 0, 0, 0, 0})) << "out of range only: nothing happens";
        EXPECT_TRUE(lines.isEmpty());
    }

    // Position 0 is deleted and 7 is ignored, so the log line says count=1 and not 2.
    run(viewModel.deleteWorkspaceRoots({0, 7}));

    EXPECT_EQ(viewModel.workspaceRoots(), (QList<WorkspaceRoot>{second, third}));
    EXPECT_TRUE(viewModel.codexProjects().isEmpty()) << "the root's project went with it";
    EXPECT_EQ(lines, QStringList{QStringLiteral("info Workspace roots deleted count=1")});
    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    EXPECT_EQ(viewModel.error(), WorkspaceViewError::invalidDirectory()) << "deleting does not clear the error";
}

// Roots are deleted one after another, without one transaction around them, so a failure halfway
// leaves the earlier deletions in place.
TEST_F(WorkspaceViewModelTest, AFailedDeletionKeepsWhatWasDeletedAndLeavesTheListsAlone)
{
    QList<WorkspaceRoot> roots;
    for (int i = 0; i < 3; ++i) {
        // The loop index is also the creation minute, so the stored order matches this list.
        roots.append(makeRoot(makeDirectory(QStringLiteral("r%1").arg(i)), true, i));
        repository->saveWorkspaceRoot(roots.back());
    }
    run(viewModel.load());
    lines.clear();
    int rootWrites = 0;
    // Deleting a root counts as a write of its record type. The first one passes and r0 is gone,
    // the second throws for r1, and r2 is not reached.
    container->setWriteFaultForTesting([&rootWrites](const QString& recordType) {
        // The type is tested first, so writes of other record types don't advance the counter.
        if (recordType == QStringLiteral("WorkspaceRootRecord") && ++rootWrites == 2)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk full"));
    });

    run(viewModel.deleteWorkspaceRoots({0, 1, 2}));
    // The function refers to a local counter, so it has to be removed before this test returns.
    container->setWriteFaultForTesting(nullptr);

    EXPECT_EQ(viewModel.error(), WorkspaceViewError::saveFailed());
    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    // The lists still show three roots while the store holds two. They agree again after the next
    // load.
    EXPECT_EQ(viewModel.workspaceRoots(), roots) << "not reloaded after the failure";
    EXPECT_EQ(repository->fetchWorkspaceRoots(), (QList<WorkspaceRoot>{roots.at(1), roots.at(2)}))
        << "the first deletion stays";
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("error Workspace root deletion failed error=")))
        << lines.front().toStdString();
}

// ---------------------------------------------------------------------------------------------
// Loading and notifications, over plain lists that can be made to fail.

class WorkspaceViewModelLoadTest : public ::testing::Test {
protected:
    // Starts from one root with one project and no sessions, so a first load changes two of the
    // three lists.
    void SetUp() override
    {
        AppLogger::setSink([this](const AppLogger::Entry& entry) {
            if (entry.category == QStringLiteral("WorkspaceViewModelLoadTest"))
                lines.append(entry.message);
        });
        repository->lists.roots = {makeRoot(QStringLiteral("/w"), true, 1)};
        // Linked by the id of the root just stored, so the root list has to be filled first.
        repository->lists.projects = {CodexProject{QUuid::createUuid(), repository->lists.roots.front().id,
                                                   QStringLiteral("/w/p"), QStringLiteral("p"), true, at(2), at(2)}};
    }
    void TearDown() override { AppLogger::setSink(nullptr); }

    // Held under its concrete type, so that tests can change the lists and the failing names after
    // the model has been built.
    std::shared_ptr<FailingRepository> repository = std::make_shared<FailingRepository>();
    // The scanner gets no Codex folder, as these tests load and never scan.
    WorkspaceViewModel viewModel{repository, std::make_shared<CodexSessionScanner>(std::nullopt),
                                 AppLogger(QStringLiteral("WorkspaceViewModelLoadTest"))};
    QStringList lines;
};

TEST_F(WorkspaceViewModelLoadTest, FieldsNotifyOnlyWhenTheyReallyChange)
{
    Notifications notifications(viewModel);
    run(viewModel.load());
    // hasLoaded, roots, projects, sessions (still empty), state (loading then loaded), error.
    EXPECT_EQ(notifications.counts(), (QList<qsizetype>{1, 1, 1, 0, 2, 0}));
    EXPECT_EQ(lines, QStringList{QStringLiteral("Workspace loaded")});

    // Fresh spies start at zero, so the second load is counted apart from the first. The data is
    // the same, so the lists send nothing.
    Notifications again(viewModel);
    run(viewModel.load());
    EXPECT_EQ(again.counts(), (QList<qsizetype>{0, 0, 0, 0, 2, 0})) << "only the state passes through loading";

    // The error is already empty, so setting nullopt sends nothing. The first saveFailed sends one
    // signal, its repeat none, and loadFailed the second, which makes 2.
    Notifications errors(viewModel);
    viewModel.setError(std::nullopt);
    viewModel.setError(WorkspaceViewError::saveFailed());
    viewModel.setError(WorkspaceViewError::saveFailed());
    viewModel.setError(WorkspaceViewError::loadFailed());
    EXPECT_EQ(errors.error.count(), 2);
}

TEST_F(WorkspaceViewModelLoadTest, ALoadClearsAnEarlierErrorAndAFailedOneKeepsWhatWasFetched)
{
    // Set before the listener is connected, so this change isn't among those seen.
    viewModel.setError(WorkspaceViewError::invalidDirectory());
    QList<std::optional<WorkspaceViewError>> seen;
    QObject::connect(&viewModel, &WorkspaceViewModel::errorChanged, [&] { seen.append(viewModel.error()); });
    run(viewModel.load());
    // A single entry: the load cleared the error once and did not set another.
    EXPECT_EQ(seen, (QList<std::optional<WorkspaceViewError>>{std::nullopt}));
    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::loaded);
    const QList<CodexProject> loadedProjects = viewModel.codexProjects();

    const WorkspaceRoot added = makeRoot(QStringLiteral("/v"), true, 3);
    // Makes the second fetch of the roots differ from the first, so its size shows whether the
    // fetched list was taken over.
    repository->lists.roots.append(added);
    repository->failing = {QStringLiteral("fetchProjects")};
    // If the projects were replaced after all, they would come back empty and differ from the
    // saved copy.
    repository->lists.projects.clear();
    run(viewModel.load());

    EXPECT_EQ(viewModel.state(), WorkspaceLoadState::failed);
    EXPECT_EQ(viewModel.error(), WorkspaceViewError::loadFailed());
    EXPECT_TRUE(viewModel.hasLoaded()) << "never goes back";
    // Results are published as each fetch succeeds, not together at the end, so the roots are new
    // while the projects are still the old ones.
    EXPECT_EQ(viewModel.workspaceRoots().size(), 2) << "fetched before the failure";
    EXPECT_EQ(viewModel.codexProjects(), loadedProjects) << "the failed fetch and the ones after keep their values";
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Workspace load failed error=")));
    // The line ends with the text of the thrown error, so the cause reaches the log and not just a
    // general message.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" injected")));
}

// The English text doubles as the lookup key, so changing a sentence in the code also needs its
// translation entry changed.
TEST(WorkspaceViewErrorTexts, TitlesAndMessagesAreTheirEnglishKeysLookedUp)
{
    const struct {
        WorkspaceViewError error;
        const char* title;
        const char* message;
    } cases[] = {
        {WorkspaceViewError::loadFailed(), "Unable to Load Workspace",
         "The local workspace could not be opened. Try again to recover."},
        {WorkspaceViewError::saveFailed(), "Unable to Save Changes",
         "The change was not saved. Check local storage and try again."},
        {WorkspaceViewError::invalidDirectory(), "Unable to Add Workspace Directory",
         "Select an existing directory to authorize as a workspace."},
        {WorkspaceViewError::codexSessionStoreUnavailable(), "Codex Sessions Unavailable",
         "The local Codex session store could not be read. Open Codex once, then reload the workspace."},
    };
    // Language, script and region are given in full, so the lookup doesn't depend on the machine's
    // settings.
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
    for (const auto& c : cases) {
        const QString title = QString::fromUtf8(c.title);
        const QString message = QString::fromUtf8(c.message);
        // The expected text is looked up in the app's own locale, so the check holds in whatever
        // language the tests run.
        EXPECT_EQ(c.error.title(), localizedString(title, appLocale())) << c.title;
        EXPECT_EQ(c.error.message(), localizedString(message, appLocale())) << c.title;
        // In English the key must come back unchanged.
        EXPECT_EQ(localizedString(title, QLocale(QLocale::English)), title);
        EXPECT_EQ(localizedString(message, QLocale(QLocale::English)), message);
        // Shows that a translation exists and differs from the key, not that its wording is right.
        EXPECT_NE(localizedString(title, chinese), title) << c.title << ": translated";
        EXPECT_NE(localizedString(message, chinese), message) << c.title << ": translated";
    }
}

} // namespace
