/*
 * Checks the view model of Xcode projects, for the most part over a scripted scanner that answers
 * with the scans laid down for a path; the last test uses the real scanner instead. MacTabFixture
 * joins view model, repository and scanner and writes activity changes down as text, so that their
 * order and numbering can be compared as a list. A test either saves projects straight into the
 * repository and calls loadProjects, or goes through discovery, candidates and import. A load may
 * start a refresh that outlasts the call, so the tests wait for its end before they read results.
 * The access counts of paths are shared beyond one fixture and have to return to 0.
 */
#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "environments/scanners/ScannerTestSupport.h"

#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "environments/xcode/XcodeProjectScanner.h"
#include "platform/files/SecurityScopedBookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// What only the Xcode tab does: its load line, its refresh selection by destinations, folder
// access and bookmarks, and the life without xcodebuild.
namespace mac_projects_view_model_test {

using pvmtest::codexProjectNamed;
using pvmtest::runToEnd;

// Builds a destination as a summary holds it: family("iPhone") has the id "family-iphone" and no
// architecture. The platform is iOS whatever the name, so family("Mac") has it too; the tests here
// depend on names and counts.
XcodeDestination family(const QString& name)
{
    return XcodeDestination{QStringLiteral("family-") + name.toLower(), QStringLiteral("iOS"), name, std::nullopt};
}

// An empty list of names gives a scheme without destinations, which is how the tests below make a
// project need a refresh.
XcodeScheme schemeWith(const QString& name, const QStringList& destinationNames)
{
    XcodeScheme scheme{name, {}};
    for (const QString& destination : destinationNames)
        scheme.destinations.append(family(destination));
    return scheme;
}

// Runs the import and sets the flag once it has ended, so a test can start it, look at its middle
// and wait for its end, where runToEnd would not return before the end. The view model and the
// flag are held by reference and must outlive the task; the source and the list are taken by
// value, so the coroutine keeps its own while it is suspended.
QCoro::Task<> importThenMark(MacProjectsViewModel& viewModel, QString source, QList<CodexProject> codexProjects, bool& done)
{
    co_await viewModel.importBatchCandidates(std::move(source), std::move(codexProjects));
    done = true;
}

// Members are initialised in the order they are declared, so the repository and the scanner must
// stay above the view model built from them. The connection made in the constructor captures this,
// so a fixture has to stay where it was made.
struct MacTabFixture {
    std::shared_ptr<InMemoryMacProjectRepository> repository = std::make_shared<InMemoryMacProjectRepository>();
    std::shared_ptr<pvmtest::ScriptedXcodeScanner> scanner = std::make_shared<pvmtest::ScriptedXcodeScanner>();
    std::unique_ptr<MacProjectsViewModel> viewModel =
        std::make_unique<MacProjectsViewModel>(repository, scanner, AppLogger(QStringLiteral("MacProjectsViewModelTest")));
    // Activity changes in the order they came, such as "adding 1/2", "refreshing 1/1" or "idle".
    QStringList activities;
    scannertest::ScannerLogCapture log;

    MacTabFixture()
    {
        QObject::connect(viewModel.get(), &MacProjectsViewModel::activityChanged, viewModel.get(), [this] {
            const MacProjectActivity& activity = viewModel->activity();
            switch (activity.kind()) {
            case ProjectActivityCase::idle:
                activities.append(QStringLiteral("idle"));
                break;
            case ProjectActivityCase::discovering:
                activities.append(QStringLiteral("discovering"));
                break;
            // Adding and refreshing share a branch because both carry a position and a total,
            // which the other kinds are written without.
            case ProjectActivityCase::adding:
            case ProjectActivityCase::refreshing:
                activities.append(QStringLiteral("%1 %2/%3")
                                      .arg(activity.kind() == ProjectActivityCase::adding ? QStringLiteral("adding")
                                                                                          : QStringLiteral("refreshing"))
                                      .arg(activity.current())
                                      .arg(activity.total()));
                break;
            }
        });
    }
    // Waits for an idle that was recorded, not for the current state: a tab that has not begun its
    // refresh is idle too, but has recorded nothing. After one idle is in the list this returns at
    // once, so a test with two runs has to count them instead.
    bool waitForIdleAfterRefresh()
    {
        return testsupport::waitUntil([&] { return activities.contains(QStringLiteral("idle")); });
    }
};

// Schemes are written as name=count and joined by commas, so three destinations give "App=3".
// "Tool" has no schemes and leaves nothing after its colon. It was saved first, yet "App" leads
// the line.
TEST(MacProjectsViewModel, TheLoadLineListsEachProjectsSchemesWithTheirDestinationCounts)
{
    MacTabFixture tab;
    tab.repository->save(ScannedXcodeProject{QStringLiteral("/work/Tool.xcodeproj"), {}}, QStringLiteral("tool"), std::nullopt);
    tab.repository->save(ScannedXcodeProject{QStringLiteral("/work/App.xcodeproj"),
                                             {schemeWith(QStringLiteral("App"), {QStringLiteral("iPhone"), QStringLiteral("iPad"),
                                                                                 QStringLiteral("Mac")}),
                                              schemeWith(QStringLiteral("AppTests"), {QStringLiteral("Mac")})}},
                         QStringLiteral("app"), std::nullopt);
    tab.viewModel->loadProjects();
    EXPECT_EQ(tab.log.startingWith(QStringLiteral("database.load")),
              QStringList{QStringLiteral("database.load count=2 projects=App.xcodeproj:App=3,AppTests=1 | Tool.xcodeproj:")});

    // An empty list ends right after " projects=".
    MacTabFixture empty;
    empty.viewModel->loadProjects();
    EXPECT_EQ(empty.log.startingWith(QStringLiteral("database.load")),
              QStringList{QStringLiteral("database.load count=0 projects=")});
}

// One scheme without destinations, or one destination whose name is not exactly a family name, is
// enough to pick the project. "iPhone" beside "iPhone 15 Pro" starts the refresh, and so does
// "iphone", since case counts. A project without schemes has nothing to judge and is left alone.
TEST(MacProjectsViewModel, OnlySchemesWithoutDestinationsOrWithUnsummarisedOnesStartTheRefresh)
{
    const struct {
        const char* name;
        QList<XcodeScheme> schemes;
        bool refreshes;
    } cases[] = {
        {"no scheme at all", {}, false},
        {"family destinations only", {schemeWith(QStringLiteral("App"), {QStringLiteral("iPhone"), QStringLiteral("Apple Vision")})}, false},
        {"platform families", {schemeWith(QStringLiteral("App"), {QStringLiteral("iOS"), QStringLiteral("visionOS")})}, false},
        {"a scheme without destinations", {schemeWith(QStringLiteral("App"), {QStringLiteral("Mac")}), schemeWith(QStringLiteral("Kit"), {})}, true},
        {"one device by its own name", {schemeWith(QStringLiteral("App"), {QStringLiteral("iPhone"), QStringLiteral("iPhone 15 Pro")})}, true},
        {"a family name in another case", {schemeWith(QStringLiteral("App"), {QStringLiteral("iphone")})}, true},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that the flag, the log and the activities do not carry
        // over from the case before.
        MacTabFixture tab;
        tab.repository->save(ScannedXcodeProject{QStringLiteral("/work/App.xcodeproj"), c.schemes}, QStringLiteral("app"),
                             std::nullopt);
        tab.viewModel->loadProjects();
        EXPECT_EQ(tab.viewModel->hasRefreshedExistingProjects(), c.refreshes) << c.name;
        if (c.refreshes) {
            // The count is of projects, not schemes: the case with the schemes "App" and "Kit"
            // still logs count=1.
            EXPECT_EQ(tab.log.startingWith(QStringLiteral("database.refresh-needed")),
                      QStringList{QStringLiteral("database.refresh-needed count=1")})
                << c.name;
            // No scan is laid down for this path, so just the end of the run matters. Waiting for
            // it keeps the fixture from being destroyed in the middle of a refresh.
            ASSERT_TRUE(tab.waitForIdleAfterRefresh()) << c.name;
        }
    }
}

// Three stored projects take three ways through the refresh: one bookmark that still resolves, one
// whose bundle was deleted, and one project without a bookmark.
TEST(MacProjectsViewModel, TheRefreshOpensProjectsThroughTheirBookmarksAndKeepsThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString kept = folder.filePath(QStringLiteral("Kept.xcodeproj"));
    const QString gone = folder.filePath(QStringLiteral("Gone.xcodeproj"));
    const QString plain = QStringLiteral("/work/Plain.xcodeproj");
    ASSERT_TRUE(QDir().mkpath(kept));
    ASSERT_TRUE(QDir().mkpath(gone));
    // Both bookmarks are made while their bundles exist; deleting one afterwards leaves a stored
    // bookmark that leads nowhere.
    const QByteArray keptBookmark = SecurityScopedBookmark::create(kept);
    const QByteArray goneBookmark = SecurityScopedBookmark::create(gone);
    ASSERT_TRUE(QDir(gone).removeRecursively());

    MacTabFixture tab;
    // The scheme without destinations puts each of the three projects into the refresh.
    const QList<XcodeScheme> unsummarised{schemeWith(QStringLiteral("App"), {})};
    tab.repository->save(ScannedXcodeProject{plain, unsummarised}, QStringLiteral("plain"), std::nullopt);
    tab.repository->save(ScannedXcodeProject{kept, unsummarised}, QStringLiteral("kept"), keptBookmark);
    tab.repository->save(ScannedXcodeProject{gone, unsummarised}, QStringLiteral("gone"), goneBookmark);
    // "Gone" gets no scan, as the refresh must pass it over before it reaches the scanner.
    for (const QString& path : {kept, plain})
        tab.scanner->scans.succeed(path, ScannedXcodeProject{path, {schemeWith(QStringLiteral("App"), {QStringLiteral("iPhone")})}});

    tab.viewModel->loadProjects();
    ASSERT_TRUE(tab.waitForIdleAfterRefresh());
    EXPECT_EQ(tab.activities, (QStringList{QStringLiteral("refreshing 1/3"), QStringLiteral("refreshing 2/3"),
                               QStringLiteral("refreshing 3/3"), QStringLiteral("idle")}))
        << "a project whose bookmark is gone still uses up its number";
    // Three numbers were used up, but two paths were scanned. "Kept" comes before "Plain",
    // although "Plain" was saved first.
    EXPECT_EQ(tab.scanner->scans.scannedPaths, (QStringList{kept, plain}));
    // A project without a bookmark logs bookmark=false but access=true: having none does not keep
    // it from being scanned.
    EXPECT_EQ(tab.log.startingWith(QStringLiteral("database.refresh-start")),
              (QStringList{QStringLiteral("database.refresh-start project=Kept.xcodeproj path=") + kept
                               + QStringLiteral(" bookmark=true access=true"),
                           QStringLiteral("database.refresh-start project=Plain.xcodeproj path=") + plain
                               + QStringLiteral(" bookmark=false access=true")}));
    EXPECT_EQ(tab.log.startingWith(QStringLiteral("database.refresh-saved")),
              (QStringList{QStringLiteral("database.refresh-saved project=Kept.xcodeproj schemes=App=1"),
                           QStringLiteral("database.refresh-saved project=Plain.xcodeproj schemes=App=1")}));
    // This counts the three projects picked for the refresh, not the two that were saved.
    EXPECT_EQ(tab.log.startingWith(QStringLiteral("database.refresh-complete")),
              QStringList{QStringLiteral("database.refresh-complete count=3")});
    // The project passed over is not mentioned by the refresh at all. Load lines are left out of
    // the check because they name each stored project.
    for (const QString& line : tab.log.lines()) {
        if (!line.startsWith(QStringLiteral("database.load"))) {
            EXPECT_FALSE(line.contains(QStringLiteral("Gone"))) << line.toStdString();
        }
    }
    EXPECT_FALSE(tab.viewModel->isShowingImportError());

    // A refresh may replace the schemes but must keep the Codex project and the bookmark. "Kept"
    // goes from no destination to one, while "Gone" keeps its empty list.
    for (const MacProject& project : tab.viewModel->projects()) {
        if (project.projectPath == kept) {
            EXPECT_EQ(project.codexProjectName, QStringLiteral("kept"));
            EXPECT_EQ(project.bookmarkData, std::optional<QByteArray>(keptBookmark));
            EXPECT_EQ(project.schemes.front().destinations.size(), 1);
        } else if (project.projectPath == gone) {
            EXPECT_TRUE(project.schemes.front().destinations.isEmpty()) << "left as it was";
        }
    }
    // Access that was begun has to be ended on each path through the refresh, so nothing may be
    // left held, the deleted bundle included.
    for (const QString& path : {kept, gone, plain})
        EXPECT_EQ(SecurityScopedBookmark::accessCount(path), 0) << path.toStdString();
}

// Stops the import inside its first scan to read the access counts while it works, then checks
// that they fall back to 0 and that the refresh comes after it.
TEST(MacProjectsViewModel, AnImportHoldsAccessForTheBatchAndEachBundleAndKeepsABookmarkOfEach)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.path();
    const QString first = folder.filePath(QStringLiteral("First.xcodeproj"));
    const QString second = folder.filePath(QStringLiteral("Second.xcodeproj"));
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));

    MacTabFixture tab;
    tab.scanner->discovery.found.insert(source, {first, second});
    tab.scanner->scans.succeed(first, ScannedXcodeProject{first, {schemeWith(QStringLiteral("App"), {QStringLiteral("Mac")})}});
    // The second's scheme has no destinations: the load after the import starts the refresh.
    tab.scanner->scans.succeed(second, ScannedXcodeProject{second, {schemeWith(QStringLiteral("Kit"), {})}});
    // The scan of the first bundle now waits until it is released, which gives the test a fixed
    // moment in the middle of the import.
    tab.scanner->scans.hold(first);

    runToEnd(tab.viewModel->discoverProjects(source));
    EXPECT_EQ(SecurityScopedBookmark::accessCount(source), 0) << "the discovery gave its access back";
    ASSERT_EQ(tab.viewModel->batchSourceURL(), std::optional<QString>(source));
    const CodexProject codex = codexProjectNamed(QStringLiteral("app"));
    auto candidates = tab.viewModel->batchCandidates();
    for (auto& candidate : candidates)
        candidate.codexProjectID = codex.id;
    tab.viewModel->setBatchCandidates(candidates);
    // Drops what the discovery recorded, so the two idles counted below belong to the import and
    // to the refresh.
    tab.activities.clear();

    bool imported = false;
    QCoro::Task<> running = importThenMark(*tab.viewModel, source, {codex}, imported);
    ASSERT_TRUE(testsupport::waitUntil([&] { return tab.scanner->scans.isWaiting(first); }));
    // Two holds at once: one on the source folder for the batch, and one on the bundle being
    // scanned.
    EXPECT_EQ(SecurityScopedBookmark::accessCount(source), 1);
    EXPECT_EQ(SecurityScopedBookmark::accessCount(first), 1);
    tab.scanner->scans.release(first);
    ASSERT_TRUE(testsupport::waitUntil([&] { return imported; }));

    for (const QString& path : {source, first, second})
        EXPECT_EQ(SecurityScopedBookmark::accessCount(path), 0) << path.toStdString();
    ASSERT_EQ(tab.viewModel->projects().size(), 2);
    for (const MacProject& project : tab.viewModel->projects()) {
        ASSERT_TRUE(project.bookmarkData.has_value()) << project.projectPath.toStdString();
        // The stored bookmark has to lead back to the bundle itself, not to the folder it was
        // found in, because later refreshes open the project through it.
        const auto resolved = SecurityScopedBookmark::resolve(*project.bookmarkData);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->path, project.projectPath);
        EXPECT_EQ(project.codexProjectName, QStringLiteral("app"));
    }
    EXPECT_EQ(tab.log.startingWith(QStringLiteral("database.load count=2")).size(), 1) << "re-read through the load";
    EXPECT_TRUE(tab.viewModel->hasRefreshedExistingProjects());
    // The first idle ends the import and the second ends the refresh, so waiting for one would
    // read the list too early.
    ASSERT_TRUE(testsupport::waitUntil([&] { return tab.activities.count(QStringLiteral("idle")) == 2; }));
    // The refresh counts 1/1 because "Second" alone has a scheme without destinations; "First"
    // came in with "Mac", which is a family name.
    EXPECT_EQ(tab.activities, (QStringList{QStringLiteral("adding 1/2"), QStringLiteral("adding 2/2"), QStringLiteral("idle"),
                                           QStringLiteral("refreshing 1/1"), QStringLiteral("idle")}))
        << "the refresh follows the import, it does not overlap its end";
}

// Discovery still works, but scans cannot. An import then shows its error and stores nothing,
// while a refresh only logs its failures.
TEST(MacProjectsViewModel, WithoutXcodebuildEveryImportAndRefreshFailsAndSaysSo)
{
    XcodeProjectScanner::Options options;
    options.searchFolders = {};
    auto scanner = std::make_shared<XcodeProjectScanner>(AppLogger(QStringLiteral("XcodeProjectScanner")), options);
    // Even with no folders to search, the path may point to an executable on some machines. The
    // failures expected below would not come there, so the test is skipped.
    if (QFileInfo(scanner->xcodebuildPath()).isExecutable())
        GTEST_SKIP() << "xcodebuild is installed here";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString bundle = folder.filePath(QStringLiteral("App.xcodeproj"));
    ASSERT_TRUE(QDir().mkpath(bundle));

    auto repository = std::make_shared<InMemoryMacProjectRepository>();
    scannertest::ScannerLogCapture log;
    {
        MacProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("MacProjectsViewModelTest")));
        runToEnd(viewModel.discoverProjects(folder.path()));
        ASSERT_EQ(viewModel.batchCandidates().size(), 1) << "bundles are found without xcodebuild";
        const CodexProject codex = codexProjectNamed(QStringLiteral("app"));
        auto candidates = viewModel.batchCandidates();
        candidates[0].codexProjectID = codex.id;
        viewModel.setBatchCandidates(candidates);
        // The discovery above set the source, so it can be dereferenced here; an empty optional
        // could not.
        runToEnd(viewModel.importBatchCandidates(*viewModel.batchSourceURL(), {codex}));
        EXPECT_TRUE(viewModel.isShowingImportError());
        EXPECT_TRUE(viewModel.projects().isEmpty());
        const QStringList failures = log.startingWith(QStringLiteral("Mac project batch import failed project="));
        ASSERT_EQ(failures.size(), 1);
        // The line is compared up to " error=" and no further, which leaves the wording of the
        // reason open.
        EXPECT_TRUE(failures.front().startsWith(QStringLiteral("Mac project batch import failed project=") + bundle
                                                + QStringLiteral(" error=")));
    }

    // Projects stored elsewhere are refreshed, and each fails on its own line.
    repository->save(ScannedXcodeProject{bundle, {schemeWith(QStringLiteral("App"), {})}}, QStringLiteral("app"), std::nullopt);
    repository->save(ScannedXcodeProject{QStringLiteral("/work/Other.xcodeproj"), {schemeWith(QStringLiteral("Kit"), {})}},
                     QStringLiteral("other"), std::nullopt);
    // A new view model over the same repository starts without the error of the import, so the
    // last check speaks of the refresh alone.
    MacProjectsViewModel viewModel(repository, scanner, AppLogger(QStringLiteral("MacProjectsViewModelTest")));
    viewModel.loadProjects();
    // The closing line is written even when each project failed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !log.startingWith(QStringLiteral("database.refresh-complete")).isEmpty(); }));
    // Two projects, two lines: the failure of one does not stop the refresh of the other.
    EXPECT_EQ(log.startingWith(QStringLiteral("Mac project destination refresh failed project=")).size(), 2);
    EXPECT_TRUE(viewModel.activity().isIdle());
    EXPECT_FALSE(viewModel.isShowingImportError());
}

} // namespace mac_projects_view_model_test
