/*
 * Drives the Xcode, Android and Web project tabs through their widgets: a folder answer is queued,
 * add or scan is clicked, and then the association sheet or an alert is checked together with the
 * view model's state. Each test builds its view models before the tabs that use them, so the tabs
 * are destroyed first. A chooser's answer has to be queued before the click that asks for it.
 * Sheets, alerts and imports appear some time after the click, so the tests wait for a condition
 * before they read a result.
 */
#include "ui/environment/flows/ProjectFlowTestSupport.h"
#include "environments/scanners/ScannerTestSupport.h"

#include "environments/android/AndroidProjectScanner.h"
#include "environments/web/WebProjectScanner.h"
#include "environments/xcode/XcodeProjectScanner.h"
#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/list/ProjectTabFor.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/ElidedLabel.h"

#include "support/CleanPreferencesTest.h"
#include "support/FakeExecutable.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// The add, scan and import flows of the three tabs over their real view models, in-memory
// repositories and the real scanners on temporary folders.
namespace project_import_flows_test {

using pvmtest::codexProjectNamed;
using projectflowtest::CountingChooser;
using projectflowtest::ScriptedTabs;
using scannertest::writeTreeFile;

// Holds what the tests share: one chooser for all tabs of a test, and look-ups that count only a
// visible sheet or alert as shown. The tests ask the look-ups again after each step, because a
// dialog found earlier may be gone by then.
class ProjectImportFlows : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        // The base step runs first, so that the language is set on top of the preferences it
        // prepares. English is fixed because titles, messages and cell texts are compared
        // literally below.
        CleanPreferencesTest::SetUp();
        projectflowtest::useLanguage(AppLanguage::english);
    }

    // Kind picks the tab type and its matching view model type. The view model is taken by
    // reference and must outlive the returned tab, while the fixture's chooser is handed to each
    // tab built here.
    template <class Kind>
    std::unique_ptr<ProjectTabFor<Kind>> tabFor(typename Kind::ViewModel& viewModel,
                                                const QList<CodexProject>& codexProjects)
    {
        return projectflowtest::shownTab<Kind>(viewModel, codexProjects, chooser);
    }

    static BatchProjectAssociationSheet* shownSheet(const QWidget& tab)
    {
        // Only the first sheet found below the tab is looked at. A sheet that exists but is hidden
        // gives null, the same result as no sheet at all.
        auto* sheet = tab.findChild<BatchProjectAssociationSheet*>();
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }

    static AlertDialog* shownAlert(const QWidget& tab)
    {
        // Goes through all alerts below the tab, since a hidden one may come before the visible
        // one. Null means that none is on screen, which is also how the tests see that an alert
        // was closed.
        for (AlertDialog* alert : tab.findChildren<AlertDialog*>()) {
            if (alert->isVisible())
                return alert;
        }
        return nullptr;
    }

    // Shared ownership lets the chooser live on when a tab is destroyed, so one fixture can serve
    // several tabs in turn. Tests push one answer into its script for each click that opens it.
    std::shared_ptr<CountingChooser> chooser = std::make_shared<CountingChooser>();
};

// Stands in for Gradle with two fixed replies. For `projects` it prints the project tree and must
// exit there, or the task lines would follow in the same output. Other arguments get the task
// list, so each module reports the same tasks. The lint line is there to be left out: the test
// expects only assembleDebug and bundleRelease.
const QByteArray importFlowGradleWrapper = R"sh(if [ "$1" = projects ]; then
  echo "Root project 'beta'"
  echo "+--- Project ':app'"
  echo "+--- Project ':wear'"
  exit 0
fi
echo "assembleDebug - Assembles the debug build"
echo "bundleRelease - Bundles the release build"
echo "lint - Runs lint"
)sh";

// One folder holds two Android roots: alpha, which is already stored, and beta, which is new. The
// scan lists both, but only beta can be chosen, and confirming runs its wrapper to read modules
// and build tasks.
TEST_F(ProjectImportFlows, AnAndroidScanOffersNewRootsBesideStoredOnesAndImportsTheChosenOneWithItsModules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alpha = dir.filePath(QStringLiteral("alpha"));
    const QString beta = dir.filePath(QStringLiteral("beta"));
    // The two roots use the two spellings of the settings file, so both have to be recognised.
    // Only beta gets a wrapper, because alpha is listed but never imported.
    writeTreeFile(alpha + QStringLiteral("/settings.gradle"));
    writeTreeFile(beta + QStringLiteral("/settings.gradle.kts"));
    ASSERT_FALSE(testsupport::writeFakeExecutable(beta, QStringLiteral("gradlew"), importFlowGradleWrapper).isEmpty());

    auto repository = std::make_shared<InMemoryAndroidProjectRepository>();
    // Stored under the same path that the scan will find, which is what makes alpha count as
    // already added. Its association "old" also tells the two projects apart at the end.
    repository->save(ScannedAndroidProject{alpha, {AndroidBuildModule{QStringLiteral(":app"), {}}}}, QStringLiteral("old"));
    DeveloperToolRunner::Options shell;
    // Gives the scanner's tool runner a named shell, so the wrapper does not depend on the login
    // shell of whoever runs the tests.
    shell.loginShell = QStringLiteral("/bin/sh");
    AndroidProjectsViewModel viewModel(
        repository, std::make_shared<AndroidProjectScanner>(AppLogger(QStringLiteral("AndroidProjectScanner")), shell),
        AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    const CodexProject other = codexProjectNamed(QStringLiteral("other"));
    const CodexProject mobile = codexProjectNamed(QStringLiteral("mobile"));
    // Showing the tab loads the stored project.
    auto tab = tabFor<AndroidProjectTabKind>(viewModel, {other, mobile});
    ASSERT_EQ(tab->rows().size(), 1);

    chooser->script.answers.push_back(dir.path());
    testsupport::click(tab->scanButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownSheet(*tab) != nullptr; }));
    BatchProjectAssociationSheet* sheet = shownSheet(*tab);
    ASSERT_EQ(sheet->rowWidgets().size(), 2);
    EXPECT_EQ(sheet->rowWidgets()[0]->findChild<ElidedLabel*>()->fullText(), QStringLiteral("alpha"));
    EXPECT_EQ(sheet->rowWidgets()[0]->findChild<QLabel*>(QStringLiteral("batchSheet.alreadyAdded"))->text(),
              QStringLiteral("Already Added"));
    // A stored row has no picker, so it cannot be associated again. Row indexes still count it,
    // which is why beta's picker is at index 1 and not 0.
    EXPECT_EQ(sheet->picker(0), nullptr);
    ASSERT_NE(sheet->picker(1), nullptr);
    // Nothing is chosen yet, so there is nothing to import. The button becomes enabled only after
    // the key presses below.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    QComboBox* picker = sheet->picker(1);
    picker->setFocus(Qt::TabFocusReason);
    // The picker starts with no project chosen. The first press selects "other" and the second
    // "mobile", following the order in which the projects were given to the tab.
    testsupport::pressKey(picker, Qt::Key_Down);
    testsupport::pressKey(picker, Qt::Key_Down);
    ASSERT_TRUE(sheet->confirmButton()->isEnabled());
    testsupport::click(sheet->confirmButton());

    // The count shows that the import has landed, and the idle activity that no work is left which
    // could still change the flags checked next.
    ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel.projects().size() == 2 && viewModel.activity().isIdle(); }));
    EXPECT_EQ(shownSheet(*tab), nullptr);
    EXPECT_FALSE(viewModel.isPresentingBatchSelection());
    EXPECT_FALSE(viewModel.isShowingImportError());
    const AndroidProject& added = viewModel.projects().front();
    EXPECT_EQ(added.codexProjectName, QStringLiteral("mobile"));
    EXPECT_EQ(added.projectFolderName, QStringLiteral("beta"));
    EXPECT_EQ(added.projectPath, beta);
    // The root project line of the wrapper's output is not a module, so two modules remain. Both
    // carry the same tasks because the wrapper does not look at which module was asked for.
    EXPECT_EQ(added.modules,
              (QList<AndroidBuildModule>{
                  {QStringLiteral(":app"), {QStringLiteral("assembleDebug"), QStringLiteral("bundleRelease")}},
                  {QStringLiteral(":wear"), {QStringLiteral("assembleDebug"), QStringLiteral("bundleRelease")}}}));
    EXPECT_EQ(viewModel.projects().back().codexProjectName, QStringLiteral("old")) << "the stored one is untouched";
    // The tab shows the new row first, with the association, the folder and the modules.
    ASSERT_EQ(tab->rows().size(), 2);
    // The cells are read as full texts, since an elided label may paint a shortened one.
    QStringList cells;
    for (const ElidedLabel* cell : tab->rows().front()->cells())
        cells << cell->fullText();
    EXPECT_EQ(cells, (QStringList{QStringLiteral("mobile"), QStringLiteral("beta"), QStringLiteral(":app · :wear")}));
}

// Adding a single folder goes through the same association sheet as a scan, here with one row. The
// import keeps the build scripts from package.json and the row joins them into one text.
TEST_F(ProjectImportFlows, AWebAddImportsTheFolderWithItsBuildScriptsInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString site = dir.filePath(QStringLiteral("site"));
    // The dev script stands between the two build scripts, so the expected list shows that it is
    // dropped while build still comes before build:prod.
    writeTreeFile(site + QStringLiteral("/package.json"),
                  R"({"scripts": {"build": "vite build", "dev": "vite", "build:prod": "vite build --mode production"}})");
    WebProjectsViewModel viewModel(std::make_shared<InMemoryWebProjectRepository>(), std::make_shared<WebProjectScanner>(),
                                   AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    const CodexProject codex = codexProjectNamed(QStringLiteral("storefront"));
    auto tab = tabFor<WebProjectTabKind>(viewModel, {codex});

    chooser->script.answers.push_back(site);
    testsupport::click(tab->addButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownSheet(*tab) != nullptr; }));
    BatchProjectAssociationSheet* sheet = shownSheet(*tab);
    ASSERT_EQ(sheet->rowWidgets().size(), 1);
    EXPECT_EQ(testsupport::findByName<QLabel>(sheet, QStringLiteral("batchSheet.title"))->text(),
              QStringLiteral("Associate Web Projects"));
    // Only one project is offered, so a single press selects "storefront" and allows the confirm
    // click.
    sheet->picker(0)->setFocus(Qt::TabFocusReason);
    testsupport::pressKey(sheet->picker(0), Qt::Key_Down);
    testsupport::click(sheet->confirmButton());

    ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel.projects().size() == 1 && viewModel.activity().isIdle(); }));
    const WebProject& added = viewModel.projects().front();
    EXPECT_EQ(added.codexProjectName, QStringLiteral("storefront"));
    EXPECT_EQ(added.projectFolderName, QStringLiteral("site"));
    EXPECT_EQ(added.buildScripts(),
              (QList<WebProjectScript>{{QStringLiteral("build"), QStringLiteral("vite build")},
                                       {QStringLiteral("build:prod"), QStringLiteral("vite build --mode production")}}));
    ASSERT_EQ(tab->rows().size(), 1);
    // The last cell shows each script as name and command, with a middle dot between scripts. A
    // name may itself hold a colon, as in "build:prod: vite build --mode production".
    EXPECT_EQ(tab->rows().front()->cells().back()->fullText(),
              QStringLiteral("build: vite build · build:prod: vite build --mode production"));
}

// Each tab holds a stored project, and the same path is then chosen again through its add button.
// The duplicate flag must bring up the alert instead of the sheet, and OK must clear that flag.
TEST_F(ProjectImportFlows, AddingAStoredProjectRaisesTheDuplicateAlertOnEveryTab)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bundle = dir.filePath(QStringLiteral("App.xcodeproj"));
    const QString gradle = dir.filePath(QStringLiteral("mobile"));
    const QString site = dir.filePath(QStringLiteral("site"));
    writeTreeFile(bundle + QStringLiteral("/project.pbxproj"));
    writeTreeFile(gradle + QStringLiteral("/settings.gradle"));
    writeTreeFile(site + QStringLiteral("/package.json"), "{}");
    ScriptedTabs tabs;
    tabs.xcodeRepository->save(ScannedXcodeProject{bundle, {}}, QStringLiteral("a"), std::nullopt);
    tabs.androidRepository->save(ScannedAndroidProject{gradle, {}}, QStringLiteral("a"));
    tabs.webRepository->save(ScannedWebProject{site, WebPackageManager::npm, {}}, QStringLiteral("a"));
    // The scripted scanners recognise only the folders entered here, so the chosen paths count as
    // an Android root and a Web project. No scan result is scripted, as a duplicate has to be
    // noticed without one.
    tabs.androidScanner->roots.insert(gradle);
    tabs.webScanner->manifests.insert(site);
    auto xcodeTab = tabFor<MacProjectTabKind>(tabs.xcode, {});
    auto androidTab = tabFor<AndroidProjectTabKind>(tabs.android, {});
    auto webTab = tabFor<WebProjectTabKind>(tabs.web, {});

    // The flag is a function and not a value, because it is read twice in a pass: true while the
    // alert is up and false after OK.
    struct Case {
        const char* name;
        QString chosen;
        ProjectTab* tab;
        std::function<bool()> flag;
    };
    const Case cases[] = {
        {"xcode", bundle, xcodeTab.get(), [&] { return tabs.xcode.isShowingDuplicateProjectAlert(); }},
        {"android", gradle, androidTab.get(), [&] { return tabs.android.isShowingDuplicateProjectAlert(); }},
        {"web", site, webTab.get(), [&] { return tabs.web.isShowingDuplicateProjectAlert(); }},
    };
    for (const Case& c : cases) {
        // All three tabs take their answers from the same chooser, so each answer is queued just
        // before the click that uses it.
        chooser->script.answers.push_back(c.chosen);
        testsupport::click(c.tab->addButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert(*c.tab) != nullptr; })) << c.name;
        AlertDialog* alert = shownAlert(*c.tab);
        EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Project Already Added")) << c.name;
        EXPECT_EQ(alert->messageLabel()->text(),
                  QStringLiteral("This project has already been added. To add it again, delete the existing project first."))
            << c.name;
        EXPECT_EQ(shownSheet(*c.tab), nullptr) << c.name;
        EXPECT_TRUE(c.flag()) << c.name;
        testsupport::click(alert->okButton());
        // The alert has to be gone before the flag is read again, and before the next tab takes
        // its turn.
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert(*c.tab) == nullptr; })) << c.name;
        EXPECT_FALSE(c.flag()) << c.name;
    }
    for (const bool raised : {tabs.xcode.isShowingImportError(), tabs.android.isShowingImportError(),
                              tabs.web.isShowingImportError(), tabs.xcode.isPresentingBatchSelection(),
                              tabs.android.isPresentingBatchSelection(), tabs.web.isPresentingBatchSelection()})
        EXPECT_FALSE(raised) << "closing one alert touches no other flag";
}

// The real scanners search a folder without any project. An empty result counts as an import
// error: the tab shows its own alert and never opens a sheet with no rows.
TEST_F(ProjectImportFlows, AScanThatFindsNothingRaisesTheTabsImportErrorAlert)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A lone text file makes the folder non-empty without giving any of the three scanners
    // something to recognise.
    writeTreeFile(dir.filePath(QStringLiteral("notes/README.md")));
    DeveloperToolRunner::Options shell;
    shell.loginShell = QStringLiteral("/bin/sh");
    MacProjectsViewModel xcode(std::make_shared<InMemoryMacProjectRepository>(), std::make_shared<XcodeProjectScanner>(),
                               AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    AndroidProjectsViewModel android(std::make_shared<InMemoryAndroidProjectRepository>(),
                                     std::make_shared<AndroidProjectScanner>(AppLogger(QStringLiteral("AndroidProjectScanner")), shell),
                                     AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    WebProjectsViewModel web(std::make_shared<InMemoryWebProjectRepository>(), std::make_shared<WebProjectScanner>(),
                             AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    // A project to associate with is on offer, so the missing sheet can only come from the empty
    // scan.
    const QList<CodexProject> codexProjects{codexProjectNamed(QStringLiteral("a"))};
    auto xcodeTab = tabFor<MacProjectTabKind>(xcode, codexProjects);
    auto androidTab = tabFor<AndroidProjectTabKind>(android, codexProjects);
    auto webTab = tabFor<WebProjectTabKind>(web, codexProjects);

    struct Case {
        const char* name;
        ProjectTab* tab;
        const char* title;
        const char* message;
    };
    // The texts differ by tab, and the Xcode title names no platform. They are spelled out here so
    // that a tab wired to another tab's wording fails.
    const Case cases[] = {
        {"xcode", xcodeTab.get(), "Unable to Add Project",
         "The Xcode project could not be scanned or saved. Check the selected project and try again."},
        {"android", androidTab.get(), "Unable to Add Android Project",
         "The Android project could not be scanned or saved. Verify the project root and Gradle wrapper, then try again."},
        {"web", webTab.get(), "Unable to Add Web Project",
         "The Web project could not be scanned or saved. Verify the package.json file and try again."},
    };
    for (const Case& c : cases) {
        chooser->script.answers.push_back(dir.path());
        testsupport::click(c.tab->scanButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert(*c.tab) != nullptr; })) << c.name;
        EXPECT_EQ(shownAlert(*c.tab)->titleLabel()->text(), QLatin1String(c.title)) << c.name;
        EXPECT_EQ(shownAlert(*c.tab)->messageLabel()->text(), QLatin1String(c.message)) << c.name;
        EXPECT_EQ(shownSheet(*c.tab), nullptr) << c.name << ": no empty sheet";
        testsupport::click(shownAlert(*c.tab)->okButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert(*c.tab) == nullptr; })) << c.name;
    }
    // Closing the alerts with OK has also reset the error flags in the view models, so a flag does
    // not stay raised after its alert is gone.
    EXPECT_FALSE(xcode.isShowingImportError());
    EXPECT_FALSE(android.isShowingImportError());
    EXPECT_FALSE(web.isShowingImportError());
}

// Confirming the Xcode sheet needs the source folder that add or scan leaves in the view model.
// One pass sets the candidates by hand without a source and expects no import, the other goes
// through addProject and expects one.
TEST_F(ProjectImportFlows, TheXcodeConfirmImportsOnlyWithTheFolderTheCandidatesCameFrom)
{
    const CodexProject codex = codexProjectNamed(QStringLiteral("app"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bundle = dir.filePath(QStringLiteral("App.xcodeproj"));
    writeTreeFile(bundle + QStringLiteral("/project.pbxproj"));
    for (const bool withSource : {false, true}) {
        ScriptedTabs tabs;
        auto xcodeTab = tabFor<MacProjectTabKind>(tabs.xcode, {codex});
        // The scan is scripted to succeed in both passes. In the pass without a source an import
        // would therefore work if it were started, so the empty project list really shows that it
        // was not.
        tabs.xcodeScanner->scans.succeed(bundle, ScannedXcodeProject{bundle, {}});
        if (withSource) {
            tabs.xcode.addProject(bundle);
        } else {
            // Candidates without a source, as no add or scan of this tab leaves them.
            tabs.xcode.setBatchCandidates({BatchMacProjectCandidate{QUuid::createUuid(), bundle, std::nullopt, false}});
            tabs.xcode.setPresentingBatchSelection(true);
        }
        // Checks the set-up itself: without this difference between the passes the rest would
        // prove nothing.
        ASSERT_EQ(tabs.xcode.batchSourceURL().has_value(), withSource);
        auto* sheet = xcodeTab->findChild<BatchProjectAssociationSheet*>();
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet && sheet->isVisible(); }));
        sheet->picker(0)->setFocus(Qt::TabFocusReason);
        testsupport::pressKey(sheet->picker(0), Qt::Key_Down);
        testsupport::click(sheet->confirmButton());
        // Waits until the sheet no longer exists below the tab, which is stricter than being
        // hidden. The sheet pointer must not be used after this.
        ASSERT_TRUE(testsupport::waitUntil([&] { return xcodeTab->findChild<BatchProjectAssociationSheet*>() == nullptr; }));
        EXPECT_FALSE(tabs.xcode.isPresentingBatchSelection());
        if (withSource) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return tabs.xcode.projects().size() == 1; }));
            EXPECT_EQ(tabs.xcode.projects().front().codexProjectName, QStringLiteral("app"));
        } else {
            // An import would have asked the scanner before the click returned.
            EXPECT_TRUE(tabs.xcode.activity().isIdle());
            EXPECT_TRUE(tabs.xcodeScanner->scans.scannedPaths.isEmpty());
            EXPECT_TRUE(tabs.xcode.projects().isEmpty());
        }
    }
}

// Destroys the tab at two moments, once while the chooser's answer is on its way and once while
// the import waits on the scanner. In both cases the work has to finish in the view model, which
// outlives the tab.
TEST_F(ProjectImportFlows, WhatATabStartsRunsOnWithTheViewModelAfterTheTabIsGone)
{
    ScriptedTabs tabs;
    const QString root = QStringLiteral("/work/mobile");
    tabs.androidScanner->roots.insert(root);
    tabs.androidScanner->scans.succeed(root, ScannedAndroidProject{root, {AndroidBuildModule{QStringLiteral(":app"), {}}}});
    // Keeps the scan of this path waiting until release is called. Adding the folder gets as far
    // as the sheet regardless, so the hold is first felt when the import is confirmed.
    tabs.androidScanner->scans.hold(root);
    const CodexProject codex = codexProjectNamed(QStringLiteral("mobile"));

    // A chooser's answer that arrives after its tab is gone still reaches the view model, and
    // the next tab presents what it raised.
    auto tab = tabFor<AndroidProjectTabKind>(tabs.android, {codex});
    chooser->script.answers.push_back(root);
    testsupport::click(tab->addButton());
    // Destroyed right after the click, with no wait between them, so that the answer is still
    // pending when the tab goes.
    tab.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tabs.android.isPresentingBatchSelection(); }));
    tab = tabFor<AndroidProjectTabKind>(tabs.android, {codex});
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownSheet(*tab) != nullptr; }));

    // The import waits on the scanner while its tab goes, then ends in the view model.
    BatchProjectAssociationSheet* sheet = shownSheet(*tab);
    sheet->picker(0)->setFocus(Qt::TabFocusReason);
    testsupport::pressKey(sheet->picker(0), Qt::Key_Down);
    testsupport::click(sheet->confirmButton());
    // The import must have reached the scanner before the tab is destroyed. Without this wait the
    // reset could come too early and test a different moment.
    ASSERT_TRUE(testsupport::waitUntil([&] { return tabs.androidScanner->scans.isWaiting(root); }));
    tab.reset();
    tabs.androidScanner->scans.release(root);
    ASSERT_TRUE(testsupport::waitUntil([&] { return tabs.android.projects().size() == 1 && tabs.android.activity().isIdle(); }));
    EXPECT_EQ(tabs.android.projects().front().codexProjectName, QStringLiteral("mobile"));
    EXPECT_FALSE(tabs.android.isShowingImportError());
}

} // namespace project_import_flows_test
