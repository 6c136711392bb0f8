/*
 * Follows a saved project from its list row into its detail sheet and back, for Xcode, Android and
 * web projects. Each test saves one project in an in-memory repository, then passes its setup and
 * the expected texts to one shared routine that opens the tab, presses the details button,
 * compares the sheet and closes it. The setup template supplies the view model, project and sheet
 * types, so the routine is written once. Saving has to come before that routine, which expects
 * exactly one row once the window is shown.
 */
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "environments/android/InMemoryAndroidProjectRepository.h"
#include "environments/projects/ProjectsViewModelTestSupport.h"
#include "environments/web/InMemoryWebProjectRepository.h"
#include "environments/xcode/InMemoryMacProjectRepository.h"
#include "platform/logging/AppLogger.h"
#include "ui/environment/sheets/AndroidProjectDetailSheet.h"
#include "ui/environment/sheets/MacProjectDetailSheet.h"
#include "ui/environment/list/ProjectTabFor.h"
#include "ui/environment/sheets/WebProjectDetailSheet.h"
#include "ui/widgets/MarqueeText.h"
#include "ui/widgets/WrappingText.h"

#include "support/CleanPreferencesTest.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

// One kind's real view model over an in-memory repository, seeded with one project, and its tab
// as the application builds it.
template <class KindType, class Repository, class Scanner, class Sheet>
struct DetailFromTabSetup {
    using Kind = KindType;
    using ViewModel = typename Kind::ViewModel;
    using Project = typename Kind::Project;
    using DetailSheet = Sheet;

    // Declaration order matters here: the view model is initialised from the repository and the
    // scanner, so both must stand above it.
    std::shared_ptr<Repository> repository = std::make_shared<Repository>();
    std::shared_ptr<Scanner> scanner = std::make_shared<Scanner>();
    ViewModel viewModel{repository, scanner, AppLogger(QStringLiteral("ProjectDetailFromTabTest"))};
    // Declared after the view model and therefore destroyed before it, taking the tab along while
    // the view model still exists.
    QWidget window;
    // Owned by `window` as its Qt child; null until open() has run.
    ProjectTabFor<Kind>* tab = nullptr;

    // Has to run before the window is shown: a child widget added to a visible window stays hidden
    // until it is shown itself.
    void open(const ProjectTabFlows<Kind>& flows)
    {
        window.resize(900, 600);
        tab = new ProjectTabFor<Kind>(viewModel, {}, flows, &window);
        // No layout manages the tab, so it needs its own size to fill the window.
        tab->resize(900, 600);
    }
};

using MacDetailFromTab = DetailFromTabSetup<MacProjectTabKind, InMemoryMacProjectRepository, pvmtest::ScriptedXcodeScanner,
                                            MacProjectDetailSheet>;
using AndroidDetailFromTab = DetailFromTabSetup<AndroidProjectTabKind, InMemoryAndroidProjectRepository,
                                                pvmtest::ScriptedAndroidScanner, AndroidProjectDetailSheet>;
using WebDetailFromTab = DetailFromTabSetup<WebProjectTabKind, InMemoryWebProjectRepository, pvmtest::ScriptedWebScanner,
                                            WebProjectDetailSheet>;

// Destinations with the same name come out equal in every scheme: "iPhone" always gives
// "family-iphone" as its first field. The second field is the same for all of them, "Mac"
// included.
XcodeScheme detailFromTabScheme(const QString& name, const QStringList& destinations)
{
    XcodeScheme scheme{name, {}};
    for (const QString& destination : destinations) {
        scheme.destinations << XcodeDestination{QStringLiteral("family-") + destination.toLower(), QStringLiteral("iOS"),
                                                destination, std::nullopt};
    }
    return scheme;
}

// Reads the text of whichever of three widget types it is given. qobject_cast yields null for
// another type and for a null pointer, so a missing widget reads as an empty string and fails the
// comparison instead of crashing.
QString detailFromTabText(QWidget* value)
{
    if (auto* wrapping = qobject_cast<WrappingText*>(value))
        return wrapping->text();
    if (auto* label = qobject_cast<QLabel*>(value))
        return label->text();
    if (auto* marquee = qobject_cast<MarqueeText*>(value))
        return marquee->text();
    return {};
}

// Widgets are found by object name: "modules" looks up "projectDetail.modules".
QString detailFromTabValue(QWidget& sheet, const QString& id)
{
    return detailFromTabText(testsupport::findByName(&sheet, QStringLiteral("projectDetail.") + id));
}

QStringList detailFromTabTexts(QWidget& sheet, const QString& name)
{
    // Several widgets may share one object name, and the search covers the whole subtree.
    // Comparing the full list therefore checks their number and order along with their texts.
    QStringList texts;
    for (QWidget* widget : sheet.findChildren<QWidget*>(name))
        texts << detailFromTabText(widget);
    return texts;
}

// What one case expects of the sheet its tab opens.
struct DetailFromTabExpectation {
    // Applied before the tab is built.
    AppLanguage language;
    // The part of the object name after "projectDetail." for the summary value, which differs by
    // kind: destination, modules or buildCommands.
    QString summaryID;
    QString summary;
    // Runs parallel to `blockEntries`: the entry at an index belongs to the name at that index.
    QStringList blockNames;
    // One string for each block, with its lines joined by line breaks, as in "iPhone\niPad".
    QStringList blockEntries;
    // Dividers stand between blocks, so this is one less than the number of blocks: 2 for three, 1
    // for two.
    qsizetype dividers;
    QString title;
    // True ends the sheet by keyboard, with Tab and Space; false clicks the button.
    bool doneBySpace;
};

// Shortens the marquee's wait, a static setting shared by the whole process, and puts the earlier
// value back afterwards.
class ProjectDetailFromTabTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        // Must be read before the next line overwrites it.
        wait = MarqueeText::waitBeforeScrolling();
        MarqueeText::setWaitBeforeScrolling(std::chrono::milliseconds(10));
    }
    // gtest calls this even after a fatal failure in the test body, so the short wait does not
    // leak into later tests.
    void TearDown() override { MarqueeText::setWaitBeforeScrolling(wait); }

    // Shows the tab, presses the only row's details button, checks the sheet against `expected`,
    // saves the project again under another association while the sheet is open (the sheet keeps
    // what it showed), and ends the sheet with "Done".
    template <class Setup>
    void openFromInfoButton(Setup& setup, ProjectTabFlows<typename Setup::Kind> flows,
                            const DetailFromTabExpectation& expected)
    {
        AppPreferences::shared().setLanguage(expected.language);
        setup.open(flows);
        // A failed ASSERT leaves only this routine and not the calling test, which is why the
        // tests make this call their last step.
        ASSERT_TRUE(testsupport::showAndWait(&setup.window));
        ASSERT_EQ(setup.tab->rows().size(), 1);
        // A copy, so the id and path stay at hand when the view model's list changes further down.
        const typename Setup::Project project = setup.viewModel.projects().first();
        testsupport::click(setup.tab->rows().first()->detailsButton());

        // The sheet may not be up as soon as the click returns, so both its existence and its
        // visibility are waited for.
        ASSERT_TRUE(testsupport::waitUntil([&] { return setup.tab->detailSheet() && setup.tab->detailSheet()->isVisible(); }));
        // Gives null if the tab opened a sheet of another kind, which the next line turns into a
        // failure.
        auto* sheet = qobject_cast<typename Setup::DetailSheet*>(setup.tab->detailSheet());
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // The sheet takes the keys from here on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::activeWindow() == sheet; }));
        // Compared as a list of one, so a second title widget would fail too.
        EXPECT_EQ(detailFromTabTexts(*sheet, QStringLiteral("projectDetail.title")), QStringList{expected.title});
        EXPECT_EQ(detailFromTabValue(*sheet, QStringLiteral("project")), QStringLiteral("Northwind"));
        EXPECT_EQ(detailFromTabValue(*sheet, expected.summaryID), expected.summary);
        EXPECT_EQ(detailFromTabValue(*sheet, QStringLiteral("projectPath")), project.projectPath);
        EXPECT_EQ(detailFromTabTexts(*sheet, QStringLiteral("projectDetail.blockName")), expected.blockNames);
        EXPECT_EQ(detailFromTabTexts(*sheet, QStringLiteral("projectDetail.blockEntries")), expected.blockEntries);
        EXPECT_EQ(sheet->template findChildren<QFrame*>(QStringLiteral("projectDetail.divider")).size(), expected.dividers);

        // Saved again meanwhile: the list shows the new association, the open sheet what it
        // was opened with.
        setup.viewModel.updateCodexProject(project.id, pvmtest::codexProjectNamed(QStringLiteral("Contoso")));
        // Makes sure the change reached the list; otherwise the unchanged text in the sheet would
        // prove nothing.
        ASSERT_EQ(setup.viewModel.projects().first().codexProjectName, QStringLiteral("Contoso"));
        EXPECT_EQ(detailFromTabValue(*sheet, QStringLiteral("project")), QStringLiteral("Northwind"));
        // The same pointer shows that the update did not make the tab swap in a new sheet.
        EXPECT_EQ(setup.tab->detailSheet(), sheet);

        QPushButton* done = sheet->doneButton();
        if (expected.doneBySpace) {
            // Tabs towards the button for at most ten presses, so an unreachable button ends in
            // the failed assertion below and not in an endless loop. The key goes to the sheet
            // itself while no widget has the focus.
            for (int i = 0; i < 10 && QApplication::focusWidget() != done; ++i)
                testsupport::pressKey(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), done);
            testsupport::pressKey(done, Qt::Key_Space);
        } else {
            testsupport::click(done);
        }
        // `sheet` and `done` must not be used from here on, since the tab has let go of the sheet.
        ASSERT_TRUE(testsupport::waitUntil([&] { return setup.tab->detailSheet() == nullptr; }));
        // Closing also has to clear the selection in the tab, not just the sheet.
        EXPECT_FALSE(setup.tab->selectedProject().has_value());
    }

    // The wait found by SetUp, kept for TearDown.
    std::chrono::milliseconds wait{};
};

TEST_F(ProjectDetailFromTabTest, TheXcodeTabOpensItsProjectsSheetFromTheInfoButton)
{
    MacDetailFromTab setup;
    // iPhone and Mac each occur in two schemes, so the five destinations have to merge into three
    // in the summary.
    setup.repository->save(
        ScannedXcodeProject{QStringLiteral("/home/someone/Developer/northwind/ios/Northwind.xcodeproj"),
                            {detailFromTabScheme(QStringLiteral("Northwind"), {QStringLiteral("iPhone"), QStringLiteral("iPad")}),
                             detailFromTabScheme(QStringLiteral("Northwind macOS"), {QStringLiteral("Mac")}),
                             detailFromTabScheme(QStringLiteral("Northwind Catalyst"), {QStringLiteral("iPhone"), QStringLiteral("Mac")})}},
        QStringLiteral("Northwind"), std::nullopt);
    // The summary does not follow the order of first appearance, iPhone, iPad, Mac, while the
    // blocks keep the schemes and their destinations in the order they were saved.
    openFromInfoButton(setup, macProjectTabFlows(std::make_shared<ScriptedFolderChooser>()),
                       {AppLanguage::english, QStringLiteral("destination"), QStringLiteral("Mac · iPad · iPhone"),
                        {QStringLiteral("Northwind"), QStringLiteral("Northwind macOS"), QStringLiteral("Northwind Catalyst")},
                        {QStringLiteral("iPhone\niPad"), QStringLiteral("Mac"), QStringLiteral("iPhone\nMac")},
                        2,
                        QStringLiteral("Project Details"),
                        false});
}

TEST_F(ProjectDetailFromTabTest, TheAndroidTabOpensItsProjectsSheetFromTheInfoButton)
{
    AndroidDetailFromTab setup;
    // The second module has no tasks, so its block must show a fallback text in place of entries.
    // Both modules keep their saved order, ":wear" ahead of ":app".
    setup.repository->save(
        ScannedAndroidProject{QStringLiteral("/home/someone/Developer/northwind/android"),
                              {AndroidBuildModule{QStringLiteral(":wear"), {QStringLiteral("assembleDebug")}},
                               AndroidBuildModule{QStringLiteral(":app"), {}}}},
        QStringLiteral("Northwind"));
    // In Chinese, the module texts stay English as stored.
    openFromInfoButton(setup, androidProjectTabFlows(std::make_shared<ScriptedFolderChooser>()),
                       {AppLanguage::simplifiedChinese, QStringLiteral("modules"), QStringLiteral(":wear · :app"),
                        {QStringLiteral(":wear"), QStringLiteral(":app")},
                        {QStringLiteral("assembleDebug"), QStringLiteral("No build tasks found")},
                        1,
                        QStringLiteral("Android 项目详情"),
                        true});
}

TEST_F(ProjectDetailFromTabTest, TheWebTabOpensItsProjectsSheetFromTheInfoButton)
{
    WebDetailFromTab setup;
    // Of the three scripts, the summary takes up "build" and "build:prod" but not "dev", while the
    // blocks show all three.
    setup.repository->save(ScannedWebProject{QStringLiteral("/home/someone/Developer/northwind/web"),
                                             WebPackageManager::pnpm,
                                             {WebProjectScript{QStringLiteral("build"), QStringLiteral("vite build")},
                                              WebProjectScript{QStringLiteral("build:prod"),
                                                               QStringLiteral("vite build --mode production")},
                                              WebProjectScript{QStringLiteral("dev"), QStringLiteral("vite")}}},
                           QStringLiteral("Northwind"));
    // A summary entry joins the script's name and command with a colon, so "build" with "vite
    // build" reads "build: vite build"; a block shows the two separately.
    openFromInfoButton(setup, webProjectTabFlows(std::make_shared<ScriptedFolderChooser>()),
                       {AppLanguage::english, QStringLiteral("buildCommands"),
                        QStringLiteral("build: vite build · build:prod: vite build --mode production"),
                        {QStringLiteral("build"), QStringLiteral("build:prod"), QStringLiteral("dev")},
                        {QStringLiteral("vite build"), QStringLiteral("vite build --mode production"), QStringLiteral("vite")},
                        2,
                        QStringLiteral("Web Project Details"),
                        true});
}

} // namespace
