/*
 * Drives the Android, Xcode and web project view models through one set of typed tests, so a
 * behaviour they share is checked by one body of code. A small struct per tab supplies its types,
 * sample scans, log line prefixes and call differences, and the fixture builds a repository, a
 * scripted scanner and a view model from it. Tests usually put projects straight into the
 * repository, load or discover them, then compare the recorded activity texts, the captured log
 * and the repository's contents. The scanner can hold a scan open, which lets a test act while an
 * operation is suspended. A derived fixture makes the store throw on chosen reads or writes.
 */
#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "environments/scanners/ScannerTestSupport.h"

#include "core/store/ModelContainerFactory.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/android/SqlAndroidProjectRepository.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/web/SqlWebProjectRepository.h"
#include "environments/web/WebProjectsViewModel.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "environments/xcode/SqlMacProjectRepository.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/store/ModelStoreError.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The flows the three project tabs share, each run for every tab over the in-memory and the
// store-backed repository, with scripted scanners.
namespace projects_view_model_flow_test {

using pvmtest::codexProjectNamed;
using pvmtest::runToEnd;

// Gives a synchronous call the same return type as the coroutine ones, so a test can pass the
// result of any tab's add to runToEnd without knowing which kind it was.
QCoro::Task<> alreadyDone()
{
    co_return;
}

// One tab as the tests below drive it.
struct AndroidTab {
    using ViewModel = AndroidProjectsViewModel;
    using Repository = AndroidProjectRepository;
    using Scanner = pvmtest::ScriptedAndroidScanner;
    using Scanned = ScannedAndroidProject;
    using Project = AndroidProject;
    using Activity = AndroidProjectActivity;
    // Decides what counts as a duplicate when a folder is added: with false, "/work/./App" is the
    // same project as "/work/App"; with true only identical text matches.
    static constexpr bool comparesExactText = false;
    // Compared with the type name the store hands to its fault hooks, so it has to equal that name
    // exactly or failStore would never throw.
    static constexpr const char* recordType = "AndroidProjectRecord";
    static constexpr const char* loadLine = "android.database.load count=";
    // Ends at "project=" because the tests use it as a prefix and expect the path, then " error="
    // and the message, to follow.
    static constexpr const char* importFailedLine = "Android project batch import failed project=";
    static constexpr const char* refreshFailedLine = "Android project refresh failed project=";
    // The failure test derives its expected text from this by replacing "deleted" with "deletion
    // failed error=", so the word has to stay in the line.
    static constexpr const char* deletedLine = "Android project deleted";
    // Also a base for a derived failure line: "updated" becomes "update failed error=".
    static constexpr const char* updatedLine = "Android project Codex association updated";
    static constexpr const char* loadFailedLine = "Android project database load failed error=";

    static QString path(const QString& name) { return QStringLiteral("/work/") + name; }
    // One module is enough to satisfy isComplete, which looks only at whether the module list is
    // empty; the task inside it is not examined.
    static Scanned complete(const QString& path)
    {
        return {path, {AndroidBuildModule{QStringLiteral(":app"), {QStringLiteral("assembleDebug")}}}};
    }
    static Scanned incomplete(const QString& path) { return {path, {}}; }
    static bool isComplete(const Project& project) { return !project.modules.isEmpty(); }
    static std::shared_ptr<Repository> inMemory(ProjectClock now)
    {
        return std::make_shared<InMemoryAndroidProjectRepository>(std::move(now));
    }
    static std::shared_ptr<Repository> storeBacked(ModelContext context, ProjectClock now)
    {
        return std::make_shared<SqlAndroidProjectRepository>(std::move(context), std::move(now));
    }
    // Hides the difference in save signatures between the repositories, since the Xcode one takes
    // a further argument.
    static void store(Repository& repository, const Scanned& scanned, const QString& name)
    {
        repository.save(scanned, name);
    }
    // The path has to be in the scanner's roots before addProject is called, because a QCoro task
    // starts running at the call and not when it is awaited.
    static QCoro::Task<> add(ViewModel& viewModel, Scanner& scanner, const QString& path)
    {
        scanner.roots.insert(path);
        return viewModel.addProject(path);
    }
    static QCoro::Task<> importAll(ViewModel& viewModel, const QList<CodexProject>& codexProjects)
    {
        return viewModel.importBatchCandidates(codexProjects);
    }
};

// Differs from the other two tabs in more than types: paths end in ".xcodeproj", adding is
// synchronous, importing needs the source folder, and duplicates are judged by exact text.
struct XcodeTab {
    using ViewModel = MacProjectsViewModel;
    using Repository = MacProjectRepository;
    using Scanner = pvmtest::ScriptedXcodeScanner;
    using Scanned = ScannedXcodeProject;
    using Project = MacProject;
    using Activity = MacProjectActivity;
    static constexpr bool comparesExactText = true;
    static constexpr const char* recordType = "MacProjectRecord";
    static constexpr const char* loadLine = "database.load count=";
    static constexpr const char* importFailedLine = "Mac project batch import failed project=";
    static constexpr const char* refreshFailedLine = "Mac project destination refresh failed project=";
    static constexpr const char* deletedLine = "Mac project deleted";
    static constexpr const char* updatedLine = "Mac project Codex association updated";
    static constexpr const char* loadFailedLine = "Mac project database load failed error=";

    static QString path(const QString& name) { return QStringLiteral("/work/") + name + QStringLiteral(".xcodeproj"); }
    // One scheme with one destination, the least that isComplete accepts for this tab.
    static Scanned complete(const QString& path)
    {
        return {path, {XcodeScheme{QStringLiteral("App"), {XcodeDestination{QStringLiteral("family-iphone"), QStringLiteral("iOS"),
                                                                               QStringLiteral("iPhone"), std::nullopt}}}}};
    }
    // Has a scheme but no destination, so it is the missing destination and not an empty scheme
    // list that makes this project incomplete.
    static Scanned incomplete(const QString& path) { return {path, {XcodeScheme{QStringLiteral("App"), {}}}}; }
    // Checks the first scheme only. The emptiness test has to come first, since front() on an
    // empty list is undefined.
    static bool isComplete(const Project& project)
    {
        return !project.schemes.isEmpty() && !project.schemes.front().destinations.isEmpty();
    }
    static std::shared_ptr<Repository> inMemory(ProjectClock now)
    {
        return std::make_shared<InMemoryMacProjectRepository>(std::move(now));
    }
    static std::shared_ptr<Repository> storeBacked(ModelContext context, ProjectClock now)
    {
        return std::make_shared<SqlMacProjectRepository>(std::move(context), std::move(now));
    }
    // The sample projects need nothing in save's third argument, so it is left empty here and the
    // tests can call store the same way for each tab.
    static void store(Repository& repository, const Scanned& scanned, const QString& name)
    {
        repository.save(scanned, name, std::nullopt);
    }
    // addProject has done its work by the time it returns, so the task handed back is already
    // finished. The scanner is taken only to match the other tabs' signature.
    static QCoro::Task<> add(ViewModel& viewModel, Scanner&, const QString& path)
    {
        viewModel.addProject(path);
        return alreadyDone();
    }
    // Hands back the source folder that the preceding discovery left in the view model, so a test
    // has to call discover first for the argument to be meaningful; without a source it falls back
    // to an empty string.
    static QCoro::Task<> importAll(ViewModel& viewModel, const QList<CodexProject>& codexProjects)
    {
        return viewModel.importBatchCandidates(viewModel.batchSourceURL().value_or(QString()), codexProjects);
    }
};

// Follows the Android tab in its calls and its duplicate rule, but a project is complete here when
// it has scripts, and the scanner is prepared through manifests instead of roots.
struct WebTab {
    using ViewModel = WebProjectsViewModel;
    using Repository = WebProjectRepository;
    using Scanner = pvmtest::ScriptedWebScanner;
    using Scanned = ScannedWebProject;
    using Project = WebProject;
    using Activity = WebProjectActivity;
    static constexpr bool comparesExactText = false;
    static constexpr const char* recordType = "WebProjectRecord";
    static constexpr const char* loadLine = "web.database.load count=";
    static constexpr const char* importFailedLine = "Web project batch import failed project=";
    static constexpr const char* refreshFailedLine = "Web project refresh failed project=";
    static constexpr const char* deletedLine = "Web project deleted";
    static constexpr const char* updatedLine = "Web project Codex association updated";
    static constexpr const char* loadFailedLine = "Web project database load failed error=";

    static QString path(const QString& name) { return QStringLiteral("/work/") + name; }
    static Scanned complete(const QString& path)
    {
        return {path, WebPackageManager::npm, {WebProjectScript{QStringLiteral("build"), QStringLiteral("vite build")}}};
    }
    // The empty script list is what makes it incomplete; isComplete does not look at the package
    // manager.
    static Scanned incomplete(const QString& path) { return {path, WebPackageManager::unknown, {}}; }
    static bool isComplete(const Project& project) { return !project.scripts.isEmpty(); }
    static std::shared_ptr<Repository> inMemory(ProjectClock now)
    {
        return std::make_shared<InMemoryWebProjectRepository>(std::move(now));
    }
    static std::shared_ptr<Repository> storeBacked(ModelContext context, ProjectClock now)
    {
        return std::make_shared<SqlWebProjectRepository>(std::move(context), std::move(now));
    }
    static void store(Repository& repository, const Scanned& scanned, const QString& name)
    {
        repository.save(scanned, name);
    }
    // As for Android, the scanner has to know the path before the call, because the task begins to
    // run at once.
    static QCoro::Task<> add(ViewModel& viewModel, Scanner& scanner, const QString& path)
    {
        scanner.manifests.insert(path);
        return viewModel.addProject(path);
    }
    static QCoro::Task<> importAll(ViewModel& viewModel, const QList<CodexProject>& codexProjects)
    {
        return viewModel.importBatchCandidates(codexProjects);
    }
};

// Packs the tab and the choice of repository into a single type, because a typed test suite is
// parameterised by types and cannot take a separate bool.
template <class TabKind, bool IsStoreBacked>
struct TabVariant {
    using Tab = TabKind;
    static constexpr bool storeBacked = IsStoreBacked;
};

// Turns an activity into text that can be compared in a list, so current 1 of total 2 while adding
// reads "adding 1/2". The counts are read only for the two kinds that show them. The switch has no
// default, so a compiler can point out a kind added later; idle leaves the switch and shares the
// final return.
template <class Activity>
QString activityText(const Activity& activity)
{
    switch (activity.kind()) {
    case ProjectActivityCase::adding:
        return QStringLiteral("adding %1/%2").arg(activity.current()).arg(activity.total());
    case ProjectActivityCase::refreshing:
        return QStringLiteral("refreshing %1/%2").arg(activity.current()).arg(activity.total());
    case ProjectActivityCase::discovering:
        return QStringLiteral("discovering");
    case ProjectActivityCase::idle:
        break;
    }
    return QStringLiteral("idle");
}

template <class Variant>
class ProjectsViewModelFlowTest : public ::testing::Test {
protected:
    using Tab = typename Variant::Tab;
    using ViewModel = typename Tab::ViewModel;

    // Also called by hand from a test that loops over cases, so it has to replace everything a
    // case could have changed. The repository and scanner are created before makeViewModel, which
    // passes both on. The clock's time and the captured log are not reset and carry over into the
    // next case.
    void SetUp() override
    {
        if (Variant::storeBacked) {
            ASSERT_TRUE(folder.isValid());
            // A fresh file for every set-up, so a case run again starts empty.
            container = makeModelContainerAt(folder.filePath(QStringLiteral("store%1.sqlite").arg(++storeFiles)));
            // The container is kept in the fixture as well as given to the context, because
            // failStore needs it later to install faults.
            repository = Tab::storeBacked(ModelContext(container), clock());
        } else {
            repository = Tab::inMemory(clock());
        }
        scanner = std::make_shared<typename Tab::Scanner>();
        makeViewModel();
    }

    // Every save a second later than the one before, so "newest first" never meets a tie.
    ProjectClock clock()
    {
        // Advances the fixture's own time and returns the new value: starting from 09:00:00, the
        // first call gives 09:00:01 and the second 09:00:02. The function refers to the fixture,
        // so it must not be called after the fixture is gone.
        return [this] { return savedAt = savedAt.addSecs(1); };
    }

    // Replaces only the view model and keeps the repository and scanner, which lets a test imitate
    // a new window over the same data. The recorded activities are cleared so they belong to the
    // new view model alone.
    void makeViewModel()
    {
        activities.clear();
        viewModel = std::make_unique<ViewModel>(repository, scanner, AppLogger(QStringLiteral("ProjectsViewModelTest")));
        // The signal carries no text here, so the slot reads the activity at the moment of the
        // change. With the view model as context object, the connection ends when the view model
        // is destroyed.
        QObject::connect(viewModel.get(), &ViewModel::activityChanged, viewModel.get(),
                         [this] { activities.append(activityText(viewModel->activity())); });
    }

    // Stores a project as an earlier session would have, bypassing the view model.
    void storeProject(const QString& path, const QString& codexName, bool complete = true)
    {
        // The view model learns nothing from this until it loads, so tests that need the project
        // in its list call loadProjects afterwards.
        Tab::store(*repository, complete ? Tab::complete(path) : Tab::incomplete(path), codexName);
    }

    // Offers these paths through a discovery of "/work".
    void discover(const QStringList& paths)
    {
        scanner->discovery.found.insert(QStringLiteral("/work"), paths);
        // Returns only when the search has ended, so the candidates can be read straight away. The
        // activities it produced, "discovering" and "idle", remain recorded; tests interested in a
        // later step clear them first.
        runToEnd(viewModel->discoverProjects(QStringLiteral("/work")));
    }

    // Chooses a Codex project for the candidates at these positions.
    void choose(const QList<std::pair<int, CodexProject>>& choices)
    {
        // Changes a copy and hands the whole list back through the setter, as the sheet's edits
        // have to reach the view model that way. Positions index the current candidates and must
        // be in range; candidates not named keep the choice they had.
        auto candidates = viewModel->batchCandidates();
        for (const auto& [position, codexProject] : choices)
            candidates[position].codexProjectID = codexProject.id;
        viewModel->setBatchCandidates(candidates);
    }

    // Reads the view model's list in its own order and not the repository, so it shows what the
    // view model last loaded.
    QStringList projectPaths() const
    {
        QStringList paths;
        for (const auto& project : viewModel->projects())
            paths.append(project.projectPath);
        return paths;
    }

    // Makes later reads or writes of this tab's records throw until it is called again with false.
    // Usable only in the store-backed variants: SetUp leaves the container null for the in-memory
    // ones.
    void failStore(bool reads, bool writes)
    {
        const QString type = QString::fromLatin1(Tab::recordType);
        // Holds the type name by value because the store keeps the function after failStore has
        // returned. Records of other types pass through untouched.
        const auto fault = [type](const QString& recordType) {
            if (recordType == type)
                throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("disk gone"));
        };
        // The lambda and nullptr have no common type, so the lambda is converted explicitly to let
        // the conditional compile. An empty function removes the fault.
        container->setReadFaultForTesting(reads ? std::function<void(const QString&)>(fault) : nullptr);
        container->setWriteFaultForTesting(writes ? std::function<void(const QString&)>(fault) : nullptr);
    }

    // Declared first so that it is destroyed last, after the fixture has released its view model,
    // repository and container, whose database file lies inside it.
    QTemporaryDir folder;
    // Counts the set-ups, giving "store1.sqlite", then "store2.sqlite" when SetUp is run again in
    // the same folder.
    int storeFiles = 0;
    // A fixed UTC start, so the order of saves depends neither on the machine's clock nor on its
    // time zone.
    QDateTime savedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    // Stays null in the in-memory variants.
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<typename Tab::Repository> repository;
    std::shared_ptr<typename Tab::Scanner> scanner;
    // Owned here alone, so a test can destroy it in the middle of an operation by resetting the
    // pointer.
    std::unique_ptr<ViewModel> viewModel;
    // The activity texts in the order they were signalled, since the view model was made or a test
    // last cleared the list.
    QStringList activities;
    scannertest::ScannerLogCapture log;
};

using TabVariants = ::testing::Types<TabVariant<AndroidTab, false>, TabVariant<AndroidTab, true>, TabVariant<XcodeTab, false>,
                                     TabVariant<XcodeTab, true>, TabVariant<WebTab, false>, TabVariant<WebTab, true>>;
// Three tabs times two repositories, so a test body below is compiled and run six times, and a
// tab's difference has to be expressed through Tab.
TYPED_TEST_SUITE(ProjectsViewModelFlowTest, TabVariants);

// Old is stored and loaded before the search while New is merely found, so only the first
// candidate may carry the mark. The list follows the order in which the scanner returned the
// paths.
TYPED_TEST(ProjectsViewModelFlowTest, DiscoveryMarksRegisteredProjectsAndOpensTheSheetOrRaisesTheImportError)
{
    using Tab = typename TestFixture::Tab;
    const QString registered = Tab::path(QStringLiteral("Old"));
    const QString fresh = Tab::path(QStringLiteral("New"));
    this->storeProject(registered, QStringLiteral("old"));
    this->viewModel->loadProjects();

    this->discover({registered, fresh});
    EXPECT_EQ(this->activities, (QStringList{QStringLiteral("discovering"), QStringLiteral("idle")}));
    const auto candidates = this->viewModel->batchCandidates();
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0].projectURL, registered);
    EXPECT_TRUE(candidates[0].isAlreadyAdded);
    EXPECT_EQ(candidates[1].projectURL, fresh);
    EXPECT_FALSE(candidates[1].isAlreadyAdded);
    EXPECT_FALSE(candidates[1].codexProjectID.has_value());
    // Both candidates come from one search, and a selection can only be tied to the right row if
    // their ids differ.
    EXPECT_NE(candidates[0].id, candidates[1].id);
    EXPECT_TRUE(this->viewModel->isPresentingBatchSelection());
    EXPECT_FALSE(this->viewModel->isShowingImportError());

    // A search that finds nothing empties the list and raises the import error instead.
    this->viewModel->setPresentingBatchSelection(false);
    this->activities.clear();
    this->discover({});
    EXPECT_EQ(this->activities, (QStringList{QStringLiteral("discovering"), QStringLiteral("idle")}));
    EXPECT_TRUE(this->viewModel->batchCandidates().isEmpty());
    EXPECT_FALSE(this->viewModel->isPresentingBatchSelection());
    EXPECT_TRUE(this->viewModel->isShowingImportError());
    // The branch is discarded at compile time for the other tabs, so batchSourceURL is required of
    // the Xcode view model alone. It shows that an empty search still records the folder that was
    // searched.
    if constexpr (Tab::comparesExactText) {
        EXPECT_EQ(this->viewModel->batchSourceURL(), std::optional<QString>(QStringLiteral("/work")));
    }
}

// B gets no Codex project, so it is left out of the total: three candidates, two chosen, hence
// "1/2" and "2/2". In the second case A's choice is no longer on offer. A still holds its number
// although it is skipped, so C reports "adding 2/2" with no "1/2" before it.
TYPED_TEST(ProjectsViewModelFlowTest, AnImportNumbersOnlyTheCandidatesItCanImport)
{
    using Tab = typename TestFixture::Tab;
    const struct {
        const char* name;
        bool firstCodexProjectOffered;
        QStringList activities;
        QStringList saved;
    } cases[] = {
        {"the first and third are chosen", true,
         {QStringLiteral("adding 1/2"), QStringLiteral("adding 2/2"), QStringLiteral("idle")},
         {Tab::path(QStringLiteral("C")), Tab::path(QStringLiteral("A"))}},
        {"the first one's Codex project is no longer offered", false,
         {QStringLiteral("adding 2/2"), QStringLiteral("idle")},
         {Tab::path(QStringLiteral("C"))}},
    };
    for (const auto& c : cases) {
        // The framework has already run this once before the body; running it per case gives an
        // empty repository, an unused scanner and a new view model, so the first case's projects
        // cannot reach the second.
        this->SetUp();
        const QStringList paths{Tab::path(QStringLiteral("A")), Tab::path(QStringLiteral("B")), Tab::path(QStringLiteral("C"))};
        for (const QString& path : paths)
            this->scanner->scans.succeed(path, Tab::complete(path));
        this->discover(paths);
        const CodexProject first = codexProjectNamed(QStringLiteral("first"));
        const CodexProject third = codexProjectNamed(QStringLiteral("third"));
        // Position 1, which is B, is left without a choice on purpose.
        this->choose({{0, first}, {2, third}});
        this->activities.clear();

        // Offered in the reverse of the candidates' order. Matching has to go by id: pairing by
        // position would give A the third project and C the first.
        const QList<CodexProject> offered = c.firstCodexProjectOffered ? QList<CodexProject>{third, first} : QList<CodexProject>{third};
        runToEnd(Tab::importAll(*this->viewModel, offered));
        EXPECT_EQ(this->activities, c.activities) << c.name;
        EXPECT_EQ(this->projectPaths(), c.saved) << c.name << ": re-read, newest first";
        // C is saved last and the list is newest first, so it heads the list in both cases.
        EXPECT_EQ(this->viewModel->projects().front().codexProjectName, QStringLiteral("third")) << c.name;
        if (c.firstCodexProjectOffered) {
            EXPECT_EQ(this->viewModel->projects().back().codexProjectName, QStringLiteral("first")) << c.name;
        }
        EXPECT_FALSE(this->viewModel->isPresentingBatchSelection()) << c.name;
        EXPECT_FALSE(this->viewModel->isShowingImportError()) << c.name;
        // A candidate that is not imported must not cost a scan either.
        EXPECT_FALSE(this->scanner->scans.scannedPaths.contains(Tab::path(QStringLiteral("B")))) << c.name;
        EXPECT_EQ(this->viewModel->batchCandidates().size(), 3) << c.name << ": the import leaves the list alone";
    }
}

// Only Fine has a scripted scan, so the other two fail. They stand on both sides of it, which
// shows that a failure neither stops the loop before the working project nor undoes its save
// afterwards.
TYPED_TEST(ProjectsViewModelFlowTest, OneFailingImportStillSavesTheOtherAndRaisesTheAlertOnce)
{
    using Tab = typename TestFixture::Tab;
    const QString failing = Tab::path(QStringLiteral("Broken"));
    const QString working = Tab::path(QStringLiteral("Fine"));
    const QString alsoFailing = Tab::path(QStringLiteral("Gone"));
    this->scanner->scans.succeed(working, Tab::complete(working));
    this->discover({failing, working, alsoFailing});
    const CodexProject codex = codexProjectNamed(QStringLiteral("app"));
    this->choose({{0, codex}, {1, codex}, {2, codex}});
    // Created after the discovery, so it counts the import's signals alone. Two failures must give
    // one change, from false to true.
    QSignalSpy alerts(this->viewModel.get(), &TestFixture::ViewModel::isShowingImportErrorChanged);

    runToEnd(Tab::importAll(*this->viewModel, {codex}));
    EXPECT_EQ(this->projectPaths(), QStringList{working});
    EXPECT_EQ(this->activities.last(), QStringLiteral("idle"));
    EXPECT_TRUE(this->viewModel->isShowingImportError());
    EXPECT_EQ(alerts.count(), 1);
    const QStringList failures = this->log.startingWith(QString::fromLatin1(Tab::importFailedLine));
    ASSERT_EQ(failures.size(), 2);
    // Broken comes first among the candidates, so its failure is logged first; the whole line is
    // compared here, including the scanner's message.
    EXPECT_EQ(failures[0], QString::fromLatin1(Tab::importFailedLine) + failing + QStringLiteral(" error=scripted scan failure"));
}

// The registered candidate is even given a different Codex project, and the import has to ignore
// that: a batch adds projects and never changes the association of one already present.
TYPED_TEST(ProjectsViewModelFlowTest, ConfirmingABatchOfRegisteredProjectsOnlyClosesTheSheet)
{
    using Tab = typename TestFixture::Tab;
    const QString registered = Tab::path(QStringLiteral("Old"));
    this->storeProject(registered, QStringLiteral("old"));
    this->viewModel->loadProjects();
    this->discover({registered});
    this->choose({{0, codexProjectNamed(QStringLiteral("other"))}});
    ASSERT_TRUE(this->viewModel->isPresentingBatchSelection());
    // The discovery has just recorded its own texts, which would hide whether the import adds any.
    this->activities.clear();
    // The load and the discovery may have logged already, so the check is that nothing is added
    // and not that the log is empty.
    const QStringList linesBefore = this->log.lines();
    QSignalSpy projectsChanges(this->viewModel.get(), &TestFixture::ViewModel::projectsChanged);

    runToEnd(Tab::importAll(*this->viewModel, {codexProjectNamed(QStringLiteral("other"))}));
    EXPECT_FALSE(this->viewModel->isPresentingBatchSelection());
    EXPECT_TRUE(this->activities.isEmpty());
    EXPECT_EQ(projectsChanges.count(), 0);
    EXPECT_EQ(this->log.lines(), linesBefore) << "no re-read, no load line";
    EXPECT_TRUE(this->scanner->scans.scannedPaths.isEmpty());
    EXPECT_EQ(this->viewModel->projects().front().codexProjectName, QStringLiteral("old"));
}

// Follows one view model through three loads and then a second one through its first. The flag
// goes up when a load finds an incomplete project, not at the first load, so a load with complete
// projects alone does not use up the single refresh.
TYPED_TEST(ProjectsViewModelFlowTest, TheRefreshStartsOnceAndOnlyForIncompleteProjects)
{
    using Tab = typename TestFixture::Tab;
    const QString complete = Tab::path(QStringLiteral("Done"));
    this->storeProject(complete, QStringLiteral("done"));
    this->viewModel->loadProjects();
    // Gives a refresh that was wrongly queued the chance to run; without it the check below could
    // pass simply because the event loop had not turned.
    QCoreApplication::processEvents();
    EXPECT_FALSE(this->viewModel->hasRefreshedExistingProjects());
    EXPECT_TRUE(this->activities.isEmpty());

    // A later load that finds an incomplete project starts it, outside the load.
    const QString incomplete = Tab::path(QStringLiteral("Half"));
    this->storeProject(incomplete, QStringLiteral("half"), false);
    this->scanner->scans.succeed(incomplete, Tab::complete(incomplete));
    this->viewModel->loadProjects();
    // The flag is already up when the load returns, although no scan has started, so a second load
    // in between cannot start another refresh.
    EXPECT_TRUE(this->viewModel->hasRefreshedExistingProjects());
    EXPECT_TRUE(this->activities.isEmpty()) << "not yet: the load returns first";
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->activities.contains(QStringLiteral("idle")); }));
    EXPECT_EQ(this->activities, (QStringList{QStringLiteral("refreshing 1/1"), QStringLiteral("idle")}));
    // The complete project is not scanned, which also explains the total of 1 in "refreshing 1/1".
    EXPECT_EQ(this->scanner->scans.scannedPaths, QStringList{incomplete});
    const auto refreshed = this->viewModel->projects().front();
    EXPECT_EQ(refreshed.projectPath, incomplete);
    EXPECT_TRUE(Tab::isComplete(refreshed));
    EXPECT_EQ(refreshed.codexProjectName, QStringLiteral("half")) << "the association stays";

    // Never again in this view model's life, whatever the later loads find.
    const QString another = Tab::path(QStringLiteral("Another"));
    this->storeProject(another, QStringLiteral("another"), false);
    this->activities.clear();
    this->viewModel->loadProjects();
    // Two passes, so that work which queues more work in the first pass would still show itself in
    // the second.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(this->activities.isEmpty());
    EXPECT_EQ(this->scanner->scans.scannedPaths, QStringList{incomplete});

    // A new view model (a new window) starts with the flag down and refreshes again.
    this->makeViewModel();
    EXPECT_FALSE(this->viewModel->hasRefreshedExistingProjects());
    this->viewModel->loadProjects();
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->activities.contains(QStringLiteral("idle")); }));
    // The scanner is shared with the earlier view model, so the last path is the new scan. Another
    // has no scripted result and its scan fails, yet the refresh still returns to idle.
    EXPECT_EQ(this->scanner->scans.scannedPaths.last(), another);
}

// Second is stored before First, so First is the newer one and heads the list. It has no scripted
// scan and fails; Second then succeeds and, being saved again, moves ahead of it. The failed
// project stays in the repository as it was.
TYPED_TEST(ProjectsViewModelFlowTest, ARefreshWhoseFirstScanFailsStillSavesTheSecondWithoutAnAlert)
{
    using Tab = typename TestFixture::Tab;
    const QString second = Tab::path(QStringLiteral("Second"));
    const QString first = Tab::path(QStringLiteral("First"));
    this->storeProject(second, QStringLiteral("second"), false);
    this->storeProject(first, QStringLiteral("first"), false);
    this->scanner->scans.succeed(second, Tab::complete(second));

    this->viewModel->loadProjects();
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->activities.contains(QStringLiteral("idle")); }));
    EXPECT_EQ(this->activities,
              (QStringList{QStringLiteral("refreshing 1/2"), QStringLiteral("refreshing 2/2"), QStringLiteral("idle")}));
    // The failure shows in the log only: a refresh runs without the user asking for it, so it must
    // not raise the import alert.
    EXPECT_EQ(this->log.startingWith(QString::fromLatin1(Tab::refreshFailedLine)).size(), 1);
    EXPECT_EQ(this->projectPaths(), (QStringList{second, first})) << "the re-read puts the re-saved one first";
    EXPECT_TRUE(Tab::isComplete(this->viewModel->projects().front()));
    EXPECT_FALSE(Tab::isComplete(this->viewModel->projects().back()));
    EXPECT_FALSE(this->viewModel->isShowingImportError());
}

// The picked paths are different spellings of one folder. Cleaned up, "/work/sub/../App" becomes
// "/work/App" and is a duplicate for Android and web. The Xcode tab compares the text as it
// stands, so there only the first case is a duplicate and the other spellings open the sheet.
TYPED_TEST(ProjectsViewModelFlowTest, AddingARegisteredFolderRaisesTheDuplicateAlertByTheTabsRule)
{
    using Tab = typename TestFixture::Tab;
    const QString registered = Tab::path(QStringLiteral("App"));
    this->storeProject(registered, QStringLiteral("app"));
    this->viewModel->loadProjects();
    // The part after "/work/", so the Xcode cases keep their ".xcodeproj" ending.
    const QString name = registered.mid(QStringLiteral("/work/").size());
    const struct {
        const char* name;
        QString picked;
        // The expected answer for the tabs that standardise paths; the Xcode tab ignores it and
        // compares the text instead.
        bool duplicateByStandardising;
    } cases[] = {
        {"the same text", registered, true},
        {"an extra current-folder component", QStringLiteral("/work/./") + name, true},
        {"a sub-folder and its parent", QStringLiteral("/work/sub/../") + name, true},
        {"a doubled separator", QStringLiteral("/work//") + name, true},
        {"another folder", Tab::path(QStringLiteral("Other")), false},
    };
    for (const auto& c : cases) {
        // Both flags and the candidates are put back before each case, because a value left by the
        // previous one would make the next check pass or fail for the wrong reason.
        this->viewModel->setShowingDuplicateProjectAlert(false);
        this->viewModel->setPresentingBatchSelection(false);
        this->viewModel->setBatchCandidates({});
        runToEnd(Tab::add(*this->viewModel, *this->scanner, c.picked));
        const bool duplicate = Tab::comparesExactText ? c.picked == registered : c.duplicateByStandardising;
        EXPECT_EQ(this->viewModel->isShowingDuplicateProjectAlert(), duplicate) << c.name;
        EXPECT_EQ(this->viewModel->isPresentingBatchSelection(), !duplicate) << c.name;
        if (duplicate) {
            EXPECT_TRUE(this->viewModel->batchCandidates().isEmpty()) << c.name;
        } else {
            ASSERT_EQ(this->viewModel->batchCandidates().size(), 1) << c.name;
            // The candidate keeps the text that was picked, not a cleaned form of it.
            EXPECT_EQ(this->viewModel->batchCandidates().front().projectURL, c.picked) << c.name;
            EXPECT_FALSE(this->viewModel->batchCandidates().front().isAlreadyAdded) << c.name;
        }
    }
    EXPECT_TRUE(this->activities.isEmpty()) << "adding never touches the activity";
    EXPECT_TRUE(this->scanner->scans.scannedPaths.isEmpty()) << "nothing is scanned before the import";
}

// Doomed is stored last, so it is at the front when the first delete takes front(). After the
// re-read Kept has taken that place and is the one given the new association.
TYPED_TEST(ProjectsViewModelFlowTest, DeletingAndReassociatingRereadThroughTheLoad)
{
    using Tab = typename TestFixture::Tab;
    const QString kept = Tab::path(QStringLiteral("Kept"));
    const QString doomed = Tab::path(QStringLiteral("Doomed"));
    this->storeProject(kept, QStringLiteral("kept"));
    this->storeProject(doomed, QStringLiteral("doomed"));
    this->viewModel->loadProjects();
    ASSERT_EQ(this->viewModel->projects().size(), 2);

    this->viewModel->deleteProject(this->viewModel->projects().front().id);
    EXPECT_EQ(this->projectPaths(), QStringList{kept});
    this->viewModel->updateCodexProject(this->viewModel->projects().front().id, codexProjectNamed(QStringLiteral("renamed")));
    EXPECT_EQ(this->viewModel->projects().front().codexProjectName, QStringLiteral("renamed"));
    // A random id matches no stored project, yet the call still runs its full course, as the
    // counts below show.
    this->viewModel->deleteProject(QUuid::createUuid());
    EXPECT_EQ(this->projectPaths(), QStringList{kept}) << "an unknown id changes nothing";

    // One load by hand, and one each for the delete, the new association and the delete of the
    // unknown id: four in all.
    EXPECT_EQ(this->log.startingWith(QString::fromLatin1(Tab::loadLine)).size(), 4);
    // Two although one project was removed: deleting an unknown id writes the line as well.
    EXPECT_EQ(this->log.startingWith(QString::fromLatin1(Tab::deletedLine)).size(), 2);
    EXPECT_EQ(this->log.startingWith(QString::fromLatin1(Tab::updatedLine)).size(), 1);
    EXPECT_FALSE(this->viewModel->isShowingImportError());
    EXPECT_TRUE(this->activities.isEmpty());
}

// The in-memory repositories never fail; these run over the store alone.
template <class Variant>
class ProjectsViewModelStoreFailureTest : public ProjectsViewModelFlowTest<Variant> {};

using StoreBackedTabVariants =
    ::testing::Types<TabVariant<AndroidTab, true>, TabVariant<XcodeTab, true>, TabVariant<WebTab, true>>;
// A typed suite has a single list of types, so narrowing it to the store-backed variants takes a
// fixture class of its own; the members are inherited unchanged.
TYPED_TEST_SUITE(ProjectsViewModelStoreFailureTest, StoreBackedTabVariants);

// Runs a load, a delete and a change of association against a store that throws. Each has to raise
// the error, log one line with the store's message and leave the list as it was; a final load then
// shows that no half-made change survived.
TYPED_TEST(ProjectsViewModelStoreFailureTest, AFailingStoreRaisesTheImportErrorAndKeepsTheList)
{
    using Tab = typename TestFixture::Tab;
    const QString path = Tab::path(QStringLiteral("App"));
    this->storeProject(path, QStringLiteral("app"));
    this->viewModel->loadProjects();
    // A copy, since the comparison after each case needs the list as it was before the failures.
    const auto before = this->viewModel->projects();
    const QUuid id = before.front().id;
    QSignalSpy projectsChanges(this->viewModel.get(), &TestFixture::ViewModel::projectsChanged);

    const struct {
        const char* name;
        std::function<void(typename TestFixture::ViewModel&)> operation;
        bool reads;
        bool writes;
        // The start of the expected line. For the last two cases it is made from the success line:
        // "Web project deleted" turns into "Web project deletion failed error=".
        QString line;
    } cases[] = {
        {"a load whose fetch fails", [](auto& viewModel) { viewModel.loadProjects(); }, true, false,
         QString::fromLatin1(Tab::loadFailedLine)},
        {"a delete whose save fails", [id](auto& viewModel) { viewModel.deleteProject(id); }, false, true,
         QString::fromLatin1(Tab::deletedLine).replace(QStringLiteral("deleted"), QStringLiteral("deletion failed error="))},
        {"an association whose save fails",
         [id](auto& viewModel) { viewModel.updateCodexProject(id, codexProjectNamed(QStringLiteral("other"))); }, false, true,
         QString::fromLatin1(Tab::updatedLine).replace(QStringLiteral("updated"), QStringLiteral("update failed error="))},
    };
    for (const auto& c : cases) {
        this->viewModel->setShowingImportError(false);
        this->failStore(c.reads, c.writes);
        // Taken immediately before the operation, so only the lines that operation writes are
        // examined.
        const qsizetype linesBefore = this->log.lines().size();
        c.operation(*this->viewModel);
        // The fault is removed before the checks and before the next case, so a failure in one
        // case cannot leak into another.
        this->failStore(false, false);
        EXPECT_TRUE(this->viewModel->isShowingImportError()) << c.name;
        EXPECT_EQ(this->viewModel->projects(), before) << c.name;
        // The store says a failed read in a line of its own; the view model's are the rest.
        QStringList written = this->log.lines().mid(linesBefore);
        // Removes the store's own lines and returns how many there were, which leaves the view
        // model's lines in the list to be counted separately.
        const qsizetype storeLines = written.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("store.read.failed")); });
        EXPECT_EQ(storeLines, c.reads ? 1 : 0) << c.name;
        // A single line also shows that a failed delete or association does not go on to load
        // again.
        ASSERT_EQ(written.size(), 1) << c.name << ": one line, no load line";
        EXPECT_TRUE(written.front().startsWith(c.line)) << c.name << ": " << written.front().toStdString();
        EXPECT_TRUE(written.front().contains(QStringLiteral("disk gone"))) << c.name;
    }
    EXPECT_EQ(projectsChanges.count(), 0);
    EXPECT_FALSE(this->viewModel->hasRefreshedExistingProjects());
    // The store works again here, so this reads what was really kept: the project still exists and
    // still belongs to "app".
    this->viewModel->loadProjects();
    EXPECT_EQ(this->viewModel->projects().front().codexProjectName, QStringLiteral("app")) << "nothing was kept";
}

// The scans succeed and only the write throws, so the failure comes at the last step. The import
// raises the error for it; the refresh only logs it.
TYPED_TEST(ProjectsViewModelStoreFailureTest, ASaveThatFailsDuringAnImportOrTheRefreshIsLoggedLikeAFailedScan)
{
    using Tab = typename TestFixture::Tab;
    const QString added = Tab::path(QStringLiteral("Added"));
    this->scanner->scans.succeed(added, Tab::complete(added));
    this->discover({added});
    const CodexProject codex = codexProjectNamed(QStringLiteral("added"));
    this->choose({{0, codex}});
    this->failStore(false, true);
    runToEnd(Tab::importAll(*this->viewModel, {codex}));
    this->failStore(false, false);
    EXPECT_TRUE(this->viewModel->isShowingImportError());
    // The activity must not be left at "adding" when the save throws.
    EXPECT_EQ(this->viewModel->activity(), TestFixture::Tab::Activity::idle());
    const QStringList failures = this->log.startingWith(QString::fromLatin1(Tab::importFailedLine));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.front().endsWith(QStringLiteral("disk gone")));
    EXPECT_TRUE(this->repository->fetchProjects().isEmpty());

    // The refresh logs its failed save and raises nothing.
    this->viewModel->setShowingImportError(false);
    const QString stored = Tab::path(QStringLiteral("Stored"));
    // Stored while writes work again, since this goes through the same container that the fault
    // affects.
    this->storeProject(stored, QStringLiteral("stored"), false);
    this->scanner->scans.succeed(stored, Tab::complete(stored));
    // Holding the scan opens a gap between the start of the refresh and its save, and the write
    // fault is installed in that gap.
    this->scanner->scans.hold(stored);
    this->viewModel->loadProjects();
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->scanner->scans.isWaiting(stored); }));
    this->failStore(false, true);
    this->scanner->scans.release(stored);
    // The activity was "refreshing" while the scan was held, so idle here means the refresh has
    // run past its failed save.
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->viewModel->activity().isIdle(); }));
    this->failStore(false, false);
    EXPECT_EQ(this->log.startingWith(QString::fromLatin1(Tab::refreshFailedLine)).size(), 1);
    EXPECT_FALSE(this->viewModel->isShowingImportError());
    EXPECT_FALSE(Tab::isComplete(this->repository->fetchProjects().front()));
}

// Both operations share the view model's list and its activity. The refresh is held inside its
// scan while a whole discovery and import take place, then it saves into a repository that has
// changed since it started.
TYPED_TEST(ProjectsViewModelFlowTest, AnImportAndTheRefreshInterleavedBothFinishWithoutLosingASave)
{
    using Tab = typename TestFixture::Tab;
    const QString stored = Tab::path(QStringLiteral("Stored"));
    const QString added = Tab::path(QStringLiteral("Added"));
    this->storeProject(stored, QStringLiteral("stored"), false);
    this->scanner->scans.succeed(stored, Tab::complete(stored));
    this->scanner->scans.succeed(added, Tab::complete(added));
    this->scanner->scans.hold(stored);

    this->viewModel->loadProjects();
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->scanner->scans.isWaiting(stored); }));
    // Confirms that the refresh is under way and suspended, otherwise the import below would not
    // be interleaved with anything.
    EXPECT_EQ(this->viewModel->activity(), TestFixture::Tab::Activity::refreshing(1, 1));

    // The import runs to its end while the refresh still waits on its scan.
    this->discover({added});
    const CodexProject codex = codexProjectNamed(QStringLiteral("added"));
    this->choose({{0, codex}});
    runToEnd(Tab::importAll(*this->viewModel, {codex}));
    EXPECT_TRUE(this->projectPaths().contains(added));

    this->scanner->scans.release(stored);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !this->scanner->scans.isWaiting(stored); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->viewModel->activity().isIdle() && this->projectPaths().size() == 2; }));
    EXPECT_EQ(this->activities.last(), QStringLiteral("idle"));
    // Reads the repository and not the view model's list: a lost refresh would leave Stored
    // incomplete, and a lost import would leave one project instead of two.
    for (const auto& project : this->repository->fetchProjects())
        EXPECT_TRUE(Tab::isComplete(project)) << project.projectPath.toStdString();
    EXPECT_EQ(this->repository->fetchProjects().size(), 2);
    EXPECT_FALSE(this->viewModel->isShowingImportError());
}

// Suspends a refresh and an import at the same time, destroys the view model, then lets both scans
// finish. The operations resume with their view model gone and have to end without using it,
// without saving and without logging.
TYPED_TEST(ProjectsViewModelFlowTest, AViewModelDestroyedWhileItWaitsOnAScanIsNeverTouchedAgain)
{
    using Tab = typename TestFixture::Tab;
    const QString stored = Tab::path(QStringLiteral("Stored"));
    const QString added = Tab::path(QStringLiteral("Added"));
    this->storeProject(stored, QStringLiteral("stored"), false);
    for (const QString& path : {stored, added}) {
        this->scanner->scans.succeed(path, Tab::complete(path));
        this->scanner->scans.hold(path);
    }

    // The refresh waits on one scan, an import on the other.
    this->viewModel->loadProjects();
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->scanner->scans.isWaiting(stored); }));
    this->discover({added});
    const CodexProject codex = codexProjectNamed(QStringLiteral("added"));
    this->choose({{0, codex}});
    // The task is kept instead of being run to its end, since it cannot finish while its scan is
    // held.
    QCoro::Task<> importing = Tab::importAll(*this->viewModel, {codex});
    ASSERT_TRUE(testsupport::waitUntil([&] { return this->scanner->scans.isWaiting(added); }));

    this->viewModel.reset();
    // Counted after the view model is gone, so anything logged from here on would come from an
    // abandoned operation.
    const qsizetype linesBefore = this->log.lines().size();
    for (const QString& path : {stored, added}) {
        this->scanner->scans.release(path);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !this->scanner->scans.isWaiting(path); }));
    }
    // The import's task has to complete even so; a coroutine that never resumed would leave a
    // caller waiting for ever.
    runToEnd(std::move(importing));
    // The test holds no task for the refresh, so it turns the event loop once more to let that one
    // run out too.
    QCoreApplication::processEvents();
    EXPECT_EQ(this->log.lines().size(), linesBefore) << "the abandoned operations neither log nor save";
    const auto projects = this->repository->fetchProjects();
    // Only Stored is there and it is still incomplete: the import saved nothing and the refresh
    // did not save its scan.
    ASSERT_EQ(projects.size(), 1);
    EXPECT_FALSE(Tab::isComplete(projects.front()));
    // Access begun for a folder has to be given back even when the operation is abandoned, so the
    // counts return to zero for both projects and for the searched folder.
    for (const QString& path : {stored, added, QStringLiteral("/work")})
        EXPECT_EQ(SecurityScopedBookmark::accessCount(path), 0) << path.toStdString();
}

// Everything is set twice to the same values. The three flags start at false, so only the first
// round changes them. The candidates signal both times, even when an empty list replaces an empty
// list.
TYPED_TEST(ProjectsViewModelFlowTest, PropertiesSignalOnlyRealChangesExceptTheCandidates)
{
    using ViewModel = typename TestFixture::ViewModel;
    ViewModel& viewModel = *this->viewModel;
    QSignalSpy presenting(&viewModel, &ViewModel::isPresentingBatchSelectionChanged);
    QSignalSpy importError(&viewModel, &ViewModel::isShowingImportErrorChanged);
    QSignalSpy duplicate(&viewModel, &ViewModel::isShowingDuplicateProjectAlertChanged);
    QSignalSpy candidates(&viewModel, &ViewModel::batchCandidatesChanged);
    QSignalSpy projects(&viewModel, &ViewModel::projectsChanged);
    for (int round = 0; round < 2; ++round) {
        viewModel.setPresentingBatchSelection(true);
        viewModel.setShowingImportError(true);
        viewModel.setShowingDuplicateProjectAlert(true);
        viewModel.setBatchCandidates({});
        viewModel.loadProjects();
    }
    EXPECT_EQ(presenting.count(), 1);
    EXPECT_EQ(importError.count(), 1);
    EXPECT_EQ(duplicate.count(), 1);
    EXPECT_EQ(candidates.count(), 2);
    EXPECT_EQ(projects.count(), 0) << "an empty list read again is no change";
    // Looks the property up by its name as a string, which a plain getter call would not check;
    // QObject returns an invalid QVariant for a name that was never declared.
    EXPECT_EQ(viewModel.property("isShowingImportError").toBool(), true);
    EXPECT_TRUE(viewModel.property("activity").isValid());
}

} // namespace projects_view_model_flow_test
