/*
 * Plays complete flows through the widgets: a folder goes in, the view model raises a flag, the
 * presenter bound to that flag shows a sheet or an alert, and key presses and clicks finish the
 * flow. Presenters are bound before a flow starts, and answers are queued on the chooser before
 * each press. Since results can arrive later, the tests wait for a visible dialog, an idle view
 * model or a closed sheet before they go on. Two of the tests use ScriptedTabs, where scanner
 * results are set by hand, and the others scan real temporary folders.
 */
#include "ui/environment/ProjectFlowTestSupport.h"
#include "environments/scanners/ScannerTestSupport.h"

#include "environments/android/AndroidProjectScanner.h"
#include "environments/web/WebProjectScanner.h"
#include "environments/xcode/XcodeProjectScanner.h"
#include "ui/environment/BatchProjectAssociationSheet.h"
#include "ui/environment/ProjectImportFlows.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/FlagPresenter.h"

#include "support/CleanPreferencesTest.h"
#include "support/FakeExecutable.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The add, scan and import flows of the three tabs over their real view models, in-memory
// repositories and the real scanners on temporary folders.
namespace project_import_flows_test {

using pvmtest::codexProjectNamed;
using projectflowtest::CountingChooser;
using projectflowtest::ScriptedTabs;
using scannertest::writeTreeFile;

// Holds the parent widget and the chooser that a test's presses share. The view models are locals
// of the test bodies, so they are destroyed before this fixture's tab.
class ProjectImportFlows : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        // The base runs first, so nothing it resets can undo the language set next. The tests
        // compare English texts.
        CleanPreferencesTest::SetUp();
        projectflowtest::useLanguage(AppLanguage::english);
        tab.resize(760, 560);
        // Qt counts a child widget as visible only while its ancestors are shown, and the lookups
        // below go by visibility. A failure here keeps the test body from running.
        ASSERT_TRUE(testsupport::showAndWait(&tab));
    }

    // What a tab binds: the association sheet, then the duplicate and the import-error alerts.
    template <class ViewModel>
    void bind(ViewModel& viewModel, const QList<CodexProject>& codexProjects)
    {
        // Only the sheet needs the Codex projects, which its pickers offer. An empty list will do
        // where no sheet is expected, as in the duplicate test.
        presentBatchAssociationSheet(&tab, viewModel, codexProjects);
        presentDuplicateProjectAlert(&tab, viewModel);
        presentImportErrorAlert(&tab, viewModel);
    }

    // Gives null both when there is no sheet and when it is hidden, so the same call can wait for
    // a sheet to open and check that it is closed.
    BatchProjectAssociationSheet* shownSheet()
    {
        auto* sheet = tab.findChild<BatchProjectAssociationSheet*>();
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }

    AlertDialog* shownAlert()
    {
        // One tab widget may have several view models bound to it, each with two alerts of its
        // own, so hidden alerts are skipped rather than trusting the first one found.
        for (AlertDialog* alert : tab.findChildren<AlertDialog*>()) {
            if (alert->isVisible())
                return alert;
        }
        return nullptr;
    }

    QWidget tab;
    // Shared by all presses of a test, so each press should have exactly one answer queued for it;
    // a leftover answer would go to the next press.
    CountingChooser chooser;
};

// Stands in for gradlew. Called with "projects" first it lists two modules; any other call gets
// the same task list, so both modules end up with equal tasks. The lint task is there to be
// filtered out: the import is expected to keep only assembleDebug and bundleRelease.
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

TEST_F(ProjectImportFlows, AnAndroidScanOffersNewRootsBesideStoredOnesAndImportsTheChosenOneWithItsModules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alpha = dir.filePath(QStringLiteral("alpha"));
    const QString beta = dir.filePath(QStringLiteral("beta"));
    // The two roots differ in their settings file, Groovy for alpha and Kotlin for beta, so the
    // scan has to recognise both kinds.
    writeTreeFile(alpha + QStringLiteral("/settings.gradle"));
    writeTreeFile(beta + QStringLiteral("/settings.gradle.kts"));
    // Only beta gets a wrapper, as it is the only root imported here. An empty result means the
    // script could not be written.
    ASSERT_FALSE(testsupport::writeFakeExecutable(beta, QStringLiteral("gradlew"), importFlowGradleWrapper).isEmpty());

    auto repository = std::make_shared<InMemoryAndroidProjectRepository>();
    // Stored under the very path the scan will find, which is what marks alpha as already added.
    // It has to be saved before loadProjects, which brings it into the view model.
    repository->save(ScannedAndroidProject{alpha, {AndroidBuildModule{QStringLiteral(":app"), {}}}}, QStringLiteral("old"));
    DeveloperToolRunner::Options shell;
    // A fixed shell keeps the login shell of whoever runs the tests out of the result.
    shell.loginShell = QStringLiteral("/bin/sh");
    AndroidProjectsViewModel viewModel(
        repository, std::make_shared<AndroidProjectScanner>(AppLogger(QStringLiteral("AndroidProjectScanner")), shell),
        AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    viewModel.loadProjects();
    // With two Codex projects the test can choose the second, which shows that the picked one is
    // used and not simply the first.
    const CodexProject other = codexProjectNamed(QStringLiteral("other"));
    const CodexProject mobile = codexProjectNamed(QStringLiteral("mobile"));
    bind(viewModel, {other, mobile});

    // The chosen folder is the parent of both roots and no root itself, so the scan has to look
    // below it.
    chooser.script.answers.push_back(dir.path());
    scanProjectsThroughChooser(&tab, chooser, viewModel);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownSheet() != nullptr; }));
    BatchProjectAssociationSheet* sheet = shownSheet();
    // The stored root still gets its row, so the sheet shows two although only one can be
    // imported.
    ASSERT_EQ(sheet->rowWidgets().size(), 2);
    EXPECT_EQ(sheet->rowWidgets()[0]->findChild<ElidedLabel*>()->fullText(), QStringLiteral("alpha"));
    EXPECT_EQ(sheet->rowWidgets()[0]->findChild<QLabel*>(QStringLiteral("batchSheet.alreadyAdded"))->text(),
              QStringLiteral("Already Added"));
    // An already added row has nothing to associate and therefore no picker. Indexes still count
    // all rows, so beta's picker is number 1, not 0.
    EXPECT_EQ(sheet->picker(0), nullptr);
    ASSERT_NE(sheet->picker(1), nullptr);
    // Nothing has been picked yet, and confirming needs at least one association.
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());

    QComboBox* picker = sheet->picker(1);
    picker->setFocus(Qt::TabFocusReason);
    // The picker starts on no project: the first Down reaches "other", the second "mobile".
    testsupport::pressKey(picker, Qt::Key_Down);
    testsupport::pressKey(picker, Qt::Key_Down);
    ASSERT_TRUE(sheet->confirmButton()->isEnabled());
    testsupport::click(sheet->confirmButton());

    // Both conditions are needed, because the list could reach two projects while the import's
    // activity is still running.
    ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel.projects().size() == 2 && viewModel.activity().isIdle(); }));
    EXPECT_EQ(shownSheet(), nullptr);
    EXPECT_FALSE(viewModel.isPresentingBatchSelection());
    EXPECT_FALSE(viewModel.isShowingImportError());
    // The new project comes first and the older one last, so front() is beta and back() is the
    // stored alpha.
    const AndroidProject& added = viewModel.projects().front();
    EXPECT_EQ(added.codexProjectName, QStringLiteral("mobile"));
    EXPECT_EQ(added.projectFolderName, QStringLiteral("beta"));
    EXPECT_EQ(added.projectPath, beta);
    EXPECT_EQ(added.modules,
              (QList<AndroidBuildModule>{
                  {QStringLiteral(":app"), {QStringLiteral("assembleDebug"), QStringLiteral("bundleRelease")}},
                  {QStringLiteral(":wear"), {QStringLiteral("assembleDebug"), QStringLiteral("bundleRelease")}}}));
    EXPECT_EQ(viewModel.projects().back().codexProjectName, QStringLiteral("old")) << "the stored one is untouched";
}

TEST_F(ProjectImportFlows, AWebAddImportsTheFolderWithItsBuildScriptsInOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString site = dir.filePath(QStringLiteral("site"));
    // The dev script sits between the two build scripts to show that it is left out and that the
    // others keep their order: build, then build:prod.
    writeTreeFile(site + QStringLiteral("/package.json"),
                  R"({"scripts": {"build": "vite build", "dev": "vite", "build:prod": "vite build --mode production"}})");
    WebProjectsViewModel viewModel(std::make_shared<InMemoryWebProjectRepository>(), std::make_shared<WebProjectScanner>(),
                                   AppLogger(QStringLiteral("ProjectImportFlowsTest")));
    const CodexProject codex = codexProjectNamed(QStringLiteral("storefront"));
    bind(viewModel, {codex});

    chooser.script.answers.push_back(site);
    addProjectThroughChooser(&tab, chooser, viewModel);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shownSheet() != nullptr; }));
    BatchProjectAssociationSheet* sheet = shownSheet();
    ASSERT_EQ(sheet->rowWidgets().size(), 1);
    // The title differs by tab, so this also shows that the sheet was set up for Web projects.
    EXPECT_EQ(testsupport::findByName<QLabel>(sheet, QStringLiteral("batchSheet.title"))->text(),
              QStringLiteral("Associate Web Projects"));
    sheet->picker(0)->setFocus(Qt::TabFocusReason);
    // One Down is enough, as the only Codex project follows the empty starting choice.
    testsupport::pressKey(sheet->picker(0), Qt::Key_Down);
    testsupport::click(sheet->confirmButton());

    ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel.projects().size() == 1 && viewModel.activity().isIdle(); }));
    const WebProject& added = viewModel.projects().front();
    EXPECT_EQ(added.codexProjectName, QStringLiteral("storefront"));
    EXPECT_EQ(added.projectFolderName, QStringLiteral("site"));
    // Each script keeps its name together with its full command line, not the name alone.
    EXPECT_EQ(added.buildScripts(),
              (QList<WebProjectScript>{{QStringLiteral("build"), QStringLiteral("vite build")},
                                       {QStringLiteral("build:prod"), QStringLiteral("vite build --mode production")}}));
}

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
    // Each project is saved under the same path that is chosen later; the Codex name plays no part
    // in the match. Saving comes before loadProjects so that the view models know of them.
    tabs.xcodeRepository->save(ScannedXcodeProject{bundle, {}}, QStringLiteral("a"), std::nullopt);
    tabs.androidRepository->save(ScannedAndroidProject{gradle, {}}, QStringLiteral("a"));
    tabs.webRepository->save(ScannedWebProject{site, WebPackageManager::npm, {}}, QStringLiteral("a"));
    // The scripted Android and Web scanners are told by hand that these folders hold a project.
    // The Xcode scanner gets no such entry.
    tabs.androidScanner->roots.insert(gradle);
    tabs.webScanner->manifests.insert(site);
    tabs.xcode.loadProjects();
    tabs.android.loadProjects();
    tabs.web.loadProjects();
    // All three view models share one tab widget, and their duplicate alerts read the same, so
    // only the flag in each case tells whose alert is showing.
    bind(tabs.xcode, {});
    bind(tabs.android, {});
    bind(tabs.web, {});

    struct Case {
        const char* name;
        QString chosen;
        // The view models have different types; wrapping the calls in functions lets one loop
        // drive all three.
        std::function<void()> press;
        std::function<bool()> flag;
    };
    const Case cases[] = {
        {"xcode", bundle, [&] { addProjectThroughChooser(&tab, chooser, tabs.xcode); },
         [&] { return tabs.xcode.isShowingDuplicateProjectAlert(); }},
        {"android", gradle, [&] { addProjectThroughChooser(&tab, chooser, tabs.android); },
         [&] { return tabs.android.isShowingDuplicateProjectAlert(); }},
        {"web", site, [&] { addProjectThroughChooser(&tab, chooser, tabs.web); },
         [&] { return tabs.web.isShowingDuplicateProjectAlert(); }},
    };
    for (const Case& c : cases) {
        chooser.script.answers.push_back(c.chosen);
        c.press();
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert() != nullptr; })) << c.name;
        AlertDialog* alert = shownAlert();
        EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Project Already Added")) << c.name;
        EXPECT_EQ(alert->messageLabel()->text(),
                  QStringLiteral("This project has already been added. To add it again, delete the existing project first."))
            << c.name;
        EXPECT_EQ(shownSheet(), nullptr) << c.name;
        // The flag stays up as long as the alert shows and falls when OK closes it, so a later
        // duplicate can raise it again.
        EXPECT_TRUE(c.flag()) << c.name;
        testsupport::click(alert->okButton());
        // The alert must be gone before the next case, or that case's wait would end at once on
        // this old alert.
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert() == nullptr; })) << c.name;
        EXPECT_FALSE(c.flag()) << c.name;
    }
    for (const bool raised : {tabs.xcode.isShowingImportError(), tabs.android.isShowingImportError(),
                              tabs.web.isShowingImportError(), tabs.xcode.isPresentingBatchSelection(),
                              tabs.android.isPresentingBatchSelection(), tabs.web.isPresentingBatchSelection()})
        EXPECT_FALSE(raised) << "closing one alert touches no other flag";
}

TEST_F(ProjectImportFlows, AScanThatFindsNothingRaisesTheTabsImportErrorAlert)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder is not empty, but it holds no Xcode project, Gradle settings or package.json, so
    // none of the three real scanners finds a project.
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
    // Each tab has a Codex project to offer, so a missing one cannot be the reason that no sheet
    // appears.
    bind(xcode, {codexProjectNamed(QStringLiteral("a"))});
    bind(android, {codexProjectNamed(QStringLiteral("a"))});
    bind(web, {codexProjectNamed(QStringLiteral("a"))});

    struct Case {
        const char* name;
        std::function<void()> press;
        const char* title;
        const char* message;
    };
    // Each title and message belongs to one tab, so the texts alone prove that the right view
    // model raised the alert.
    const Case cases[] = {
        {"xcode", [&] { scanProjectsThroughChooser(&tab, chooser, xcode); }, "Unable to Add Project",
         "The Xcode project could not be scanned or saved. Check the selected project and try again."},
        {"android", [&] { scanProjectsThroughChooser(&tab, chooser, android); }, "Unable to Add Android Project",
         "The Android project could not be scanned or saved. Verify the project root and Gradle wrapper, then try again."},
        {"web", [&] { scanProjectsThroughChooser(&tab, chooser, web); }, "Unable to Add Web Project",
         "The Web project could not be scanned or saved. Verify the package.json file and try again."},
    };
    for (const Case& c : cases) {
        // The same folder answers all three scans, queued once per press.
        chooser.script.answers.push_back(dir.path());
        c.press();
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert() != nullptr; })) << c.name;
        EXPECT_EQ(shownAlert()->titleLabel()->text(), QLatin1String(c.title)) << c.name;
        EXPECT_EQ(shownAlert()->messageLabel()->text(), QLatin1String(c.message)) << c.name;
        // An empty result has to end in the alert alone, not in a sheet without rows beside it.
        EXPECT_EQ(shownSheet(), nullptr) << c.name << ": no empty sheet";
        testsupport::click(shownAlert()->okButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return shownAlert() == nullptr; })) << c.name;
    }
    // Closing an alert with OK must also lower the flag behind it.
    EXPECT_FALSE(xcode.isShowingImportError());
    EXPECT_FALSE(android.isShowingImportError());
    EXPECT_FALSE(web.isShowingImportError());
}

TEST_F(ProjectImportFlows, TheXcodeConfirmImportsOnlyWithTheFolderTheCandidatesCameFrom)
{
    const CodexProject codex = codexProjectNamed(QStringLiteral("app"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bundle = dir.filePath(QStringLiteral("App.xcodeproj"));
    writeTreeFile(bundle + QStringLiteral("/project.pbxproj"));
    // The same steps run twice and differ only in whether a source folder is known, so any
    // difference in the result comes from that.
    for (const bool withSource : {false, true}) {
        ScriptedTabs tabs;
        // Declared after tabs and so destroyed before them, which means the sheet's presenter goes
        // before the view model it is bound to.
        QWidget xcodeTab;
        xcodeTab.resize(700, 500);
        ASSERT_TRUE(testsupport::showAndWait(&xcodeTab));
        presentBatchAssociationSheet(&xcodeTab, tabs.xcode, {codex});
        // The scan result is ready in both rounds, so when no project appears without a source, a
        // failing scan is not the cause.
        tabs.xcodeScanner->scans.succeed(bundle, ScannedXcodeProject{bundle, {}});
        if (withSource) {
            // Calls the view model directly instead of going through a chooser. This sets the
            // candidates, the source folder and the flag that opens the sheet.
            tabs.xcode.addProject(bundle);
        } else {
            // Candidates without a source, as no add or scan of this tab leaves them.
            tabs.xcode.setBatchCandidates({BatchMacProjectCandidate{QUuid::createUuid(), bundle, std::nullopt, false}});
            // Raised after the candidates are in place, because this flag is what opens the sheet
            // and the sheet needs its rows.
            tabs.xcode.setPresentingBatchSelection(true);
        }
        // Makes sure the round really has the state it is meant to test before anything is
        // clicked.
        ASSERT_EQ(tabs.xcode.batchSourceURL().has_value(), withSource);
        // Looked up once, before the wait, so the sheet must already exist here. If it does not,
        // the wait runs out and stops the test before the pointer is used.
        auto* sheet = xcodeTab.findChild<BatchProjectAssociationSheet*>();
        ASSERT_TRUE(testsupport::waitUntil([&] { return sheet && sheet->isVisible(); }));
        sheet->picker(0)->setFocus(Qt::TabFocusReason);
        testsupport::pressKey(sheet->picker(0), Qt::Key_Down);
        testsupport::click(sheet->confirmButton());
        // Waits until the sheet has left the widget tree, not just until it is hidden. The sheet
        // pointer must not be used after this.
        ASSERT_TRUE(testsupport::waitUntil([&] { return xcodeTab.findChild<BatchProjectAssociationSheet*>() == nullptr; }));
        // Confirming closes the selection in both rounds, even when nothing is imported.
        EXPECT_FALSE(tabs.xcode.isPresentingBatchSelection());
        if (withSource) {
            // The import can finish after the sheet has closed, so its result has to be waited
            // for.
            ASSERT_TRUE(testsupport::waitUntil([&] { return tabs.xcode.projects().size() == 1; }));
            EXPECT_EQ(tabs.xcode.projects().front().codexProjectName, QStringLiteral("app"));
        } else {
            // An import would have asked the scanner before the click returned.
            EXPECT_TRUE(tabs.xcode.activity().isIdle());
            // The path list shows that no scan was even asked for, which an empty project list
            // alone would not prove.
            EXPECT_TRUE(tabs.xcodeScanner->scans.scannedPaths.isEmpty());
            EXPECT_TRUE(tabs.xcode.projects().isEmpty());
        }
    }
}

} // namespace project_import_flows_test
