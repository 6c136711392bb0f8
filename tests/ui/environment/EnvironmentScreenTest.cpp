/*
 * Drives the environment section of a real MainWindow with clicks and keys, and checks what its
 * target list, panes, typed values and artifact root then show. The fixture puts a counting
 * catalogue into the environment and a scripted folder chooser into the window, so tests decide
 * when a load fails and which folder is chosen. A test moves in and out of the section by changing
 * the selected section in the shared preferences, and the window follows. Leaving drops the screen
 * with its state, while the preferences and the catalogue live on. The last test renders the panes
 * and the alert through the layout check.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "environments/artifacts/BasicConfigurationViewModel.h"
#include "ui/MainWindow.h"
#include "ui/environment/panes/ArtifactRootPathButton.h"
#include "ui/environment/panes/BasicConfigurationPane.h"
#include "ui/environment/panes/EnvironmentConfigurationForm.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/environment/panes/EnvironmentTargetHeading.h"
#include "ui/environment/list/ProjectTab.h"
#include "ui/look/AppColor.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/ElidedLabel.h"
#include "ui/widgets/FlagPresenter.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include "support/CleanPreferencesTest.h"
#include "support/CountingWorkspaceRepository.h"
#include "support/Screenshots.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

// The environment screen inside the main window, over a catalogue that counts its loads and
// fails them on request, with a scripted folder chooser.
namespace environment_screen_test {

using EnvironmentScreenCatalogue = CountingWorkspaceRepository;

// Random ids keep two projects apart even if they share a name. The path follows from the name, so
// "alpha" gets /work/alpha, and both dates come from one reading of the clock.
CodexProject environmentScreenProject(const QString& name)
{
    CodexProject project;
    project.id = QUuid::createUuid();
    project.workspaceRootID = QUuid::createUuid();
    project.canonicalPath = QStringLiteral("/work/") + name;
    project.name = name;
    project.lastActivityAt = QDateTime::currentDateTimeUtc();
    project.createdAt = project.lastActivityAt;
    return project;
}

// Keeps the order of the list, so comparing two results compares the order as well as the names.
QStringList environmentScreenNames(const QList<CodexProject>& projects)
{
    QStringList names;
    for (const CodexProject& project : projects)
        names << project.name;
    return names;
}

class EnvironmentScreenTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        // The window is built from the environment, so the catalogue has to be in place first;
        // otherwise the window would load from the one that uiTesting() supplied.
        environment->workspaceRepository = catalogue;
        // The window starts elsewhere, so every screen of the section is built with the
        // scripted chooser.
        preferences().setSelectedSection(AppSection::artifacts);
        window = std::make_unique<MainWindow>(*environment);
        window->setFolderChooser(chooser);
    }
    void TearDown() override
    {
        // The window goes first, so no widget is left to react when the runtime stops.
        window.reset();
        environment->agentRuntime->stop();
    }

    AppPreferences& preferences() { return AppPreferences::shared(); }
    // Relies on the window changing its screen within setSelectedSection(), as currentScreen() is
    // read straight afterwards. The result is null if the screen is of another type.
    EnvironmentScreen* enter()
    {
        preferences().setSelectedSection(AppSection::environment);
        return qobject_cast<EnvironmentScreen*>(window->currentScreen());
    }
    // The screen does not survive this, so pointers to it or its panes must not be used
    // afterwards; enter() returns the new one.
    void leave() { preferences().setSelectedSection(AppSection::artifacts); }
    // Lets queued work (the load task, a chooser's answer) run.
    static void settle()
    {
        // Work handled in one pass may queue more, so the event loop is run several times.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The point is in the coordinates of the list's viewport, so a click at it must be sent to the
    // viewport and not to the list.
    static QPoint rowCentre(QListWidget* list, int row) { return list->visualItemRect(list->item(row)).center(); }
    static QStringList selectedRows(QListWidget* list)
    {
        // Collects the raw values stored with the items, not their titles, so the result does not
        // depend on the language.
        QStringList rows;
        for (QListWidgetItem* item : list->selectedItems())
            rows << item->data(Qt::UserRole).toString();
        return rows;
    }

    // The order of these members matters: the environment is made from the root, and the window
    // refers to the environment. Destruction runs the other way round, so the window would go
    // first even without TearDown().
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    // Shared with the environment, so a test can set failingLoads or read the count of loads on
    // the very object the window uses.
    std::shared_ptr<EnvironmentScreenCatalogue> catalogue = std::make_shared<EnvironmentScreenCatalogue>();
    // Tests queue their answers here before they click. A request that finds no answer queued
    // counts as cancelled.
    std::shared_ptr<ScriptedFolderChooser> chooser = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<MainWindow> window;
};

TEST_F(EnvironmentScreenTest, TheListShowsTheSixTargetsInOrderAndStartsAtBasicConfiguration)
{
    // The titles below are English literals, so the language must not be left to the system's.
    preferences().setLanguage(AppLanguage::english);
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    EnvironmentScreen* screen = enter();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->objectName(), QStringLiteral("environment.content"));
    auto* list = testsupport::findByName<QListWidget>(screen, QStringLiteral("environment.list"));
    ASSERT_EQ(list, screen->targetList());
    EXPECT_EQ(list->width(), 190);

    struct Row {
        const char* raw;
        const char* title;
        const char* symbol;
    };
    // The order of the rows is part of the check: row i is compared with item i of the list, by
    // its raw value as well as its title.
    const Row rows[] = {{"basic", "Basic Configuration", "slider.horizontal.3"}, {"xcode", "Xcode", "hammer"},
                        {"android", "Android", "smartphone"},                    {"web", "Web", "globe"},
                        {"weixin", "Weixin", "message"},                         {"windows", "Windows", "desktopcomputer"}};
    ASSERT_EQ(list->count(), 6);
    for (int i = 0; i < 6; ++i) {
        const EnvironmentTarget target = *fromRawValue<EnvironmentTarget>(QString::fromLatin1(rows[i].raw));
        EXPECT_EQ(list->item(i)->data(Qt::UserRole).toString(), QString::fromLatin1(rows[i].raw));
        EXPECT_EQ(list->item(i)->text(), QString::fromLatin1(rows[i].title));
        const QIcon icon = list->item(i)->icon();
        EXPECT_FALSE(icon.isNull()) << rows[i].raw;
        // Drawn in another colour on the selection's highlight, where the accent would vanish.
        EXPECT_NE(icon.pixmap(18, QIcon::Normal).toImage(), icon.pixmap(18, QIcon::Selected).toImage()) << rows[i].raw;
        EXPECT_EQ(environmentTargetSymbol(target), QString::fromLatin1(rows[i].symbol));
    }
    // No target has been chosen yet, so this is the selection that a new screen starts with.
    EXPECT_EQ(screen->selectedTarget(), EnvironmentTarget::basic);
    EXPECT_EQ(selectedRows(list), QStringList{"basic"});
    auto* pane = qobject_cast<BasicConfigurationPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(testsupport::findByName<QGroupBox>(screen, QStringLiteral("environment.group"))->title(),
              QStringLiteral("Environment Settings"));
    EXPECT_EQ(testsupport::findByName<QLabel>(screen, QStringLiteral("environment.title"))->text(),
              QStringLiteral("Environment"));
}

TEST_F(EnvironmentScreenTest, TheSelectionNeverEmptiesAndEachSwitchBuildsTheTargetsPane)
{
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    EnvironmentScreen* screen = enter();
    QListWidget* list = screen->targetList();
    struct Step {
        const char* name;
        std::function<void()> act;
        EnvironmentTarget expected;
        const char* paneName;
    };
    // Row numbers follow the list's order, from 0 for Basic Configuration to 5 for Windows.
    auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rowCentre(list, row));
    };
    // The steps build on one another, so their order matters. Clicking Weixin selects row 4, Down
    // moves to row 5, and a second Down has nowhere to go and must leave Windows selected. In an
    // ordinary list Ctrl-click on the selected row would clear the selection; here it has to stay.
    const Step steps[] = {
        {"Ctrl-click the selected row", [&] { clickRow(0, Qt::ControlModifier); }, EnvironmentTarget::basic,
         "environment.basic"},
        {"Ctrl-Space", [&] { testsupport::pressKey(list, Qt::Key_Space, Qt::ControlModifier); },
         EnvironmentTarget::basic, "environment.basic"},
        {"click below the rows",
         [&] {
             // Four pixels above the lower edge of the viewport, which is below the last row as
             // long as the list is taller than its six rows.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(20, list->viewport()->height() - 4));
         },
         EnvironmentTarget::basic, "environment.basic"},
        {"click Weixin", [&] { clickRow(4); }, EnvironmentTarget::weixin, "environment.configuration"},
        {"Down to Windows", [&] { testsupport::pressKey(list, Qt::Key_Down); }, EnvironmentTarget::windows,
         "environment.configuration"},
        {"Down past the last row", [&] { testsupport::pressKey(list, Qt::Key_Down); }, EnvironmentTarget::windows,
         "environment.configuration"},
        {"Ctrl-click Windows", [&] { clickRow(5, Qt::ControlModifier); }, EnvironmentTarget::windows,
         "environment.configuration"},
        {"Ctrl-Space on Windows", [&] { testsupport::pressKey(list, Qt::Key_Space, Qt::ControlModifier); },
         EnvironmentTarget::windows, "environment.configuration"},
        {"Home", [&] { testsupport::pressKey(list, Qt::Key_Home); }, EnvironmentTarget::basic, "environment.basic"},
        {"click Android", [&] { clickRow(2); }, EnvironmentTarget::android, "environment.android"},
        {"Up to Xcode", [&] { testsupport::pressKey(list, Qt::Key_Up); }, EnvironmentTarget::xcode,
         "environment.xcode"},
    };
    // A QPointer turns null when its pane is deleted, so a new pane at the same address cannot be
    // taken for the old one. The object name would not be enough: Weixin and Windows both show
    // "environment.configuration", yet going from one to the other must build a new pane.
    QPointer<QWidget> previous = screen->pane();
    EnvironmentTarget shown = EnvironmentTarget::basic;
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(selectedRows(list), QStringList{rawValue(step.expected)}) << step.name;
        EXPECT_EQ(screen->selectedTarget(), step.expected) << step.name;
        EXPECT_EQ(screen->pane()->objectName(), QString::fromLatin1(step.paneName)) << step.name;
        EXPECT_TRUE(screen->pane()->isVisible()) << step.name;
        // A pane is built anew only when the target changes.
        EXPECT_EQ(screen->pane() == previous.data(), step.expected == shown) << step.name;
        previous = screen->pane();
        shown = step.expected;
    }
}

// Follows the count of loads: 1 after a first showing that fails, still 1 while the section stays
// open, 2 after it is entered again, and still 2 once a load has succeeded.
TEST_F(EnvironmentScreenTest, EachShowingLoadsTheCatalogueOnlyWhileItHasNotLoaded)
{
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    // Set before the section is entered, because entering is what starts the load.
    catalogue->failingLoads = true;
    EnvironmentScreen* screen = enter();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return catalogue->loads == 1; }));
    // Gives an unwanted second load the chance to run, without which the count below would prove
    // little.
    settle();
    EXPECT_EQ(catalogue->loads, 1);
    EXPECT_FALSE(window->workspaceViewModel().hasLoaded());

    // Switching targets, redrawing and showing the window again are no new showing.
    screen->selectTarget(EnvironmentTarget::xcode);
    screen->selectTarget(EnvironmentTarget::basic);
    window->hide();
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    settle();
    EXPECT_EQ(catalogue->loads, 1);

    // The failed load is tried again when the section is entered anew.
    catalogue->failingLoads = false;
    // Only leaving and entering again counts as a new showing; the load now succeeds because
    // failures were switched off first.
    leave();
    enter();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->workspaceViewModel().hasLoaded(); }));
    EXPECT_EQ(catalogue->loads, 2);

    // Once loaded, a showing loads nothing.
    leave();
    enter();
    // A load started by this showing would be queued, so the queue has to run before the count is
    // read.
    settle();
    EXPECT_EQ(catalogue->loads, 2);
}

TEST_F(EnvironmentScreenTest, TheProjectTabsGetTheLoadedCodexProjectsWithoutAnyAction)
{
    // Saved straight into the lists behind the catalogue and before the window shows, so the first
    // load already finds both projects.
    catalogue->lists.saveProject(environmentScreenProject(QStringLiteral("alpha")));
    catalogue->lists.saveProject(environmentScreenProject(QStringLiteral("beta")));
    // Built before the window shows, so the tab stands there before the load runs.
    EnvironmentScreen* screen = enter();
    screen->selectTarget(EnvironmentTarget::android);
    auto* tab = qobject_cast<ProjectTab*>(screen->pane());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->objectName(), QStringLiteral("environment.android"));
    // Shows that the names seen later come from the load and were not there from the start.
    EXPECT_TRUE(tab->codexProjects().isEmpty());

    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    // The expected order is the one the repository returns, so the test does not assume how
    // projects are sorted.
    const QStringList loaded = environmentScreenNames(catalogue->lists.fetchProjects());
    ASSERT_EQ(loaded.size(), 2);
    // The tab is still the one built before the load, so the projects have to reach a pane that is
    // already standing.
    EXPECT_TRUE(testsupport::waitUntil([&] { return environmentScreenNames(tab->codexProjects()) == loaded; }));
    EXPECT_EQ(catalogue->loads, 1);

    // A tab built afterwards starts with the list as it is.
    screen->selectTarget(EnvironmentTarget::web);
    auto* web = qobject_cast<ProjectTab*>(screen->pane());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->objectName(), QStringLiteral("environment.web"));
    EXPECT_EQ(environmentScreenNames(web->codexProjects()), loaded);
}

TEST_F(EnvironmentScreenTest, TypedValuesSurviveTargetSwitchesAndStartAgainAfterLeaving)
{
    preferences().setLanguage(AppLanguage::english);
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    EnvironmentScreen* screen = enter();

    struct Form {
        EnvironmentTarget target;
        const char* heading;
        const char* symbol;
        QStringList titles;
        QStringList values;
    };
    // The titles serve twice, as the text beside a field and as its placeholder. The values are
    // those of an untouched form; the first row's are needed again at the end, after the section
    // has been left.
    const Form forms[] = {
        {EnvironmentTarget::weixin, "Weixin", "message", {"App ID", "App Secret", "Build Target"},
         {"Not configured", "Not configured", "Production"}},
        {EnvironmentTarget::windows, "Windows", "desktopcomputer", {"Application ID", "Certificate", "Architecture"},
         {"com.ostrel.windows", "Not configured", "x64"}},
    };
    // Fetches the form anew at each call, because a switch of target or appearance may replace the
    // pane and a pointer kept from before could dangle.
    auto shownForm = [&] { return qobject_cast<EnvironmentConfigurationForm*>(screen->pane()); };
    auto values = [&] {
        QStringList shown;
        for (int i = 0; i < 3; ++i)
            shown << shownForm()->field(i)->text();
        return shown;
    };
    for (const Form& form : forms) {
        screen->selectTarget(form.target);
        EnvironmentConfigurationForm* shown = shownForm();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->objectName(), QStringLiteral("environment.configuration"));
        EXPECT_EQ(shown->heading()->titleLabel()->text(), QString::fromLatin1(form.heading));
        EXPECT_EQ(shown->heading()->findChild<QLabel*>(QStringLiteral("heading.icon"))->property("symbol").toString(),
                  QString::fromLatin1(form.symbol));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(shown->fieldTitle(i)->text(), form.titles[i]);
            EXPECT_EQ(shown->field(i)->placeholderText(), form.titles[i]);
        }
        EXPECT_EQ(values(), form.values);
    }

    // Typing: a changed first field, a cleared second one.
    screen->selectTarget(EnvironmentTarget::weixin);
    // This pointer and the next are used only until the next switch of target, which replaces the
    // form.
    QLineEdit* appID = shownForm()->field(0);
    // With everything selected, typing replaces "Not configured" instead of adding to it.
    appID->selectAll();
    testsupport::typeText(appID, QStringLiteral("wx1234"));
    QLineEdit* secret = shownForm()->field(1);
    secret->selectAll();
    testsupport::pressKey(secret, Qt::Key_Backspace);
    // The second value is an empty string: a cleared field has to stay empty and not fall back to
    // "Not configured".
    const QStringList typed{"wx1234", "", "Production"};
    EXPECT_EQ(values(), typed);
    // The edits are kept by the screen and not only by the form's fields, so a form built later
    // can show them again.
    EXPECT_EQ(screen->configurations().first(),
              (EnvironmentConfiguration{EnvironmentTarget::weixin, "wx1234", "", "Production"}));
    // Only Weixin and Windows have an entry here; the other four targets show panes of another
    // kind.
    EXPECT_EQ(screen->configurations().size(), 2);

    // Goes away to another form, to a project pane and to Basic Configuration, since each replaces
    // the Weixin form by a different kind of pane.
    for (const EnvironmentTarget away :
         {EnvironmentTarget::windows, EnvironmentTarget::xcode, EnvironmentTarget::basic}) {
        screen->selectTarget(away);
        screen->selectTarget(EnvironmentTarget::weixin);
        EXPECT_EQ(values(), typed) << qPrintable(rawValue(away));
    }
    // The placeholder shows through only because the value is truly empty.
    EXPECT_TRUE(shownForm()->field(1)->text().isEmpty());
    EXPECT_EQ(shownForm()->field(1)->placeholderText(), QStringLiteral("App Secret"));
    // A new appearance draws the pane again in its colours, with the same values.
    preferences().setAppearance(AppearancePreference::dark);
    EXPECT_EQ(values(), typed);

    // Leaving the section drops it all: Basic Configuration and the first values again.
    leave();
    // The old pointer must be replaced, as leaving has discarded the screen it pointed to. The
    // lambdas above capture the variable by reference, so they follow to the new screen.
    screen = enter();
    EXPECT_EQ(screen->selectedTarget(), EnvironmentTarget::basic);
    EXPECT_EQ(screen->configurations(), EnvironmentScreen::initialConfigurations());
    screen->selectTarget(EnvironmentTarget::weixin);
    EXPECT_EQ(values(), forms[0].values);
}

TEST_F(EnvironmentScreenTest, ALanguageChangeRedrawsTextsButKeepsSelectionAndValues)
{
    preferences().setLanguage(AppLanguage::english);
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    // A QPointer, so the test can tell after the language change whether the screen was kept or
    // destroyed.
    QPointer<EnvironmentScreen> screen = enter();
    screen->selectTarget(EnvironmentTarget::windows);
    QLineEdit* architecture = qobject_cast<EnvironmentConfigurationForm*>(screen->pane())->field(2);
    architecture->selectAll();
    testsupport::typeText(architecture, QStringLiteral("arm64"));
    // Watched for the same reason: the view model has to outlive the redrawing of the texts.
    const QPointer<BasicConfigurationViewModel> basic = &screen->basicConfigurationViewModel();

    preferences().setLanguage(AppLanguage::simplifiedChinese);
    const QLocale chinese = appLocale();
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(window->currentScreen(), screen.data());
    EXPECT_FALSE(basic.isNull());
    EXPECT_EQ(screen->selectedTarget(), EnvironmentTarget::windows);
    // Fetched again, since the redraw may have replaced the form; the architecture field from
    // above is not used any more.
    auto* form = qobject_cast<EnvironmentConfigurationForm*>(screen->pane());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->field(0)->text(), QStringLiteral("com.ostrel.windows"));
    // A value is data and stays as it was, even where it reads like a phrase that could be
    // translated; only titles and headings change language.
    EXPECT_EQ(form->field(1)->text(), QStringLiteral("Not configured"));
    EXPECT_EQ(form->field(2)->text(), QStringLiteral("arm64"));

    // Takes the locale explicitly, so the expected texts come from the Chinese strings.
    auto chineseText = [&](const char* key) { return localizedString(QString::fromUtf8(key), chinese); };
    // Guards the comparisons below: if the lookup merely gave back the key, they would hold even
    // for a screen still in English.
    EXPECT_NE(chineseText("Environment Settings"), QStringLiteral("Environment Settings"));
    EXPECT_EQ(testsupport::findByName<QGroupBox>(screen, QStringLiteral("environment.group"))->title(),
              chineseText("Environment Settings"));
    EXPECT_EQ(testsupport::findByName<QLabel>(screen, QStringLiteral("environment.title"))->text(),
              chineseText("Environment"));
    EXPECT_EQ(screen->targetList()->item(0)->text(), chineseText("Basic Configuration"));
    EXPECT_EQ(screen->targetList()->item(4)->text(), chineseText("Weixin"));
    EXPECT_EQ(form->heading()->titleLabel()->text(), chineseText("Windows"));
    EXPECT_EQ(form->fieldTitle(1)->text(), chineseText("Certificate"));
    EXPECT_EQ(form->fieldTitle(2)->text(), chineseText("Architecture"));
    // No lookup up to this point may have recorded a key without a text.
    EXPECT_TRUE(missingStringKeys().isEmpty());
}

TEST_F(EnvironmentScreenTest, TheRootIsChosenThroughTheChooserAndAFailureShowsTheAlertEachTime)
{
    preferences().setLanguage(AppLanguage::english);
    QTemporaryDir scratch;
    const QString blocked = scratch.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    {
        // A plain file stands where a build folder has to go, so choosing "blocked" must fail
        // although the folder itself exists. The file is closed at the end of the scope and stays
        // on disk.
        QFile file(blocked + QStringLiteral("/web-build"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Neither "new" nor "artifacts" exists yet, so choosing this path can succeed only if the
    // folders are created on the way.
    const QString chosen = scratch.filePath(QStringLiteral("new/artifacts"));

    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    EnvironmentScreen* screen = enter();
    auto* pane = qobject_cast<BasicConfigurationPane*>(screen->pane());
    ASSERT_NE(pane, nullptr);
    ArtifactRootPathButton* field = pane->pathButton();
    EXPECT_EQ(field->objectName(), QStringLiteral("environment.artifactRootPath"));
    EXPECT_EQ(field->width(), 360);
    EXPECT_TRUE(field->showsPlaceholder());
    EXPECT_EQ(field->pathLabel()->fullText(), QStringLiteral("Select Artifact Root Folder"));
    // The colour the label draws its text in: secondary for the placeholder, primary for a path.
    auto textColour = [&] { return field->pathLabel()->palette().color(field->pathLabel()->foregroundRole()); };
    EXPECT_EQ(textColour(), appColor(ColorRole::secondary, field->palette()));
    EXPECT_NE(testsupport::findByName(pane, QStringLiteral("environment.buildDirectories.hint")), nullptr);
    // The hint and the rows of build folders take turns: without a root there is the hint and no
    // row, and with a root it is the other way round.
    EXPECT_EQ(testsupport::findByName(pane, QStringLiteral("environment.buildDirectory.xcode")), nullptr);
    BasicConfigurationViewModel& viewModel = screen->basicConfigurationViewModel();

    // Cancelled: nothing changes and nothing is shown.
    testsupport::click(field);
    ASSERT_TRUE(testsupport::waitUntil([&] { return chooser->requests.size() == 1; }));
    // Lets the cancelled answer arrive; the checks that nothing changed would otherwise pass
    // before it had been handled.
    settle();
    // The whole request is compared, so an option or text that differs from these fails the test.
    FolderChooserOptions expected;
    expected.choosesFiles = false;
    expected.choosesFolders = true;
    expected.canCreateFolders = true;
    expected.title = QStringLiteral("Select Artifact Root Folder");
    expected.message = QStringLiteral("Choose a root folder for all build artifacts.");
    expected.prompt = QStringLiteral("Select");
    EXPECT_EQ(chooser->requests.first(), expected);
    EXPECT_EQ(chooser->parents.first(), pane);
    EXPECT_EQ(viewModel.rootPath(), QString());
    EXPECT_FALSE(viewModel.isShowingError());
    EXPECT_EQ(pane->alertPresenter()->dialog(), nullptr);
    EXPECT_TRUE(field->showsPlaceholder());

    // A folder that works: the path and five green marks.
    chooser->answers.push_back(chosen);
    testsupport::click(field);
    // The answer comes through the event loop, so the path is waited for and not read directly
    // after the click.
    ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel.rootPath() == chosen; }));
    EXPECT_FALSE(field->showsPlaceholder());
    EXPECT_EQ(field->pathLabel()->fullText(), chosen);
    EXPECT_EQ(textColour(), appColor(ColorRole::primary, field->palette()));
    EXPECT_EQ(testsupport::findByName(pane, QStringLiteral("environment.buildDirectories.hint")), nullptr);
    // The rows are looked up by the target's raw value, so each build target must have a row of
    // its own with its folder's name and mark.
    for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>()) {
        QWidget* row = testsupport::findByName(pane, QStringLiteral("environment.buildDirectory.") + rawValue(target));
        ASSERT_NE(row, nullptr) << qPrintable(rawValue(target));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("name"))->text(), ArtifactBuild::folderName(target));
        EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("status"))->property("symbol").toString(),
                  QStringLiteral("checkmark.circle.fill"));
    }

    // Two failures in a row: each shows the alert, OK lowers the flag; the path stays.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        chooser->answers.push_back(blocked);
        testsupport::click(field);
        ASSERT_TRUE(testsupport::waitUntil([&] { return pane->alertPresenter()->dialog() != nullptr; })) << attempt;
        auto* alert = qobject_cast<AlertDialog*>(pane->alertPresenter()->dialog());
        ASSERT_NE(alert, nullptr);
        // The flag in the view model and the dialog on screen must agree: the flag is raised for
        // as long as the alert is open.
        EXPECT_TRUE(viewModel.isShowingError());
        EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Unable to Configure Artifact Path"));
        EXPECT_EQ(alert->messageLabel()->text(),
                  QStringLiteral("The artifact root path must be an existing writable directory."));
        EXPECT_EQ(viewModel.rootPath(), chosen);
        EXPECT_EQ(field->pathLabel()->fullText(), chosen);
        // The flag must fall within the click itself, while the dialog may take a turn of the
        // event loop to go, hence the wait. The second round starts from what this one leaves
        // behind, so nothing of the first alert may remain.
        testsupport::click(alert->okButton());
        EXPECT_FALSE(viewModel.isShowingError()) << attempt;
        EXPECT_TRUE(testsupport::waitUntil([&] { return pane->alertPresenter()->dialog() == nullptr; })) << attempt;
    }
    // The stored path has to survive the failed choices too, because the next showing starts from
    // it.
    EXPECT_EQ(preferences().artifactRootPath(), chosen);

    // The next showing reads the stored root anew: a folder removed meanwhile shows a grey circle.
    ASSERT_TRUE(QDir(ArtifactBuild::folderPath(chosen, ArtifactBuildTarget::web)).removeRecursively());
    leave();
    // Leaving discarded the old pane, so the pointer is set to the new one before it is read
    // again.
    pane = qobject_cast<BasicConfigurationPane*>(enter()->pane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->pathButton()->pathLabel()->fullText(), chosen);
    // Captures the pane by reference and expects the row to exist; a target without a row would be
    // a null dereference and not a failed check.
    auto statusOf = [&](ArtifactBuildTarget target) {
        return testsupport::findByName(pane, QStringLiteral("environment.buildDirectory.") + rawValue(target))
            ->findChild<QLabel*>(QStringLiteral("status"))
            ->property("symbol")
            .toString();
    };
    EXPECT_EQ(statusOf(ArtifactBuildTarget::web), QStringLiteral("circle"));
    // Only the folder that was removed loses its mark; the others are judged one by one.
    EXPECT_EQ(statusOf(ArtifactBuildTarget::weixin), QStringLiteral("checkmark.circle.fill"));
}

TEST_F(EnvironmentScreenTest, ScreenshotsOfTheBasicPaneAndTheFormsPassTheLayoutCheck)
{
    QTemporaryDir scratch;
    // Far longer than the path field is wide, so the screenshots show how the pane copes with a
    // path that does not fit.
    const QString longRoot =
        scratch.filePath(QStringLiteral("Users/shared/projects/mobile-and-desktop-clients/release-candidates/"
                                        "2026-spring/artifacts/with/a/rather/long/path/to/the/root"));
    // With all the folders in place, the root is complete and its rows are drawn in their finished
    // state.
    for (const ArtifactBuildTarget target : allCases<ArtifactBuildTarget>())
        ASSERT_TRUE(QDir().mkpath(ArtifactBuild::folderPath(longRoot, target)));
    const QString blocked = scratch.filePath(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    {
        // The same obstacle as in the test above, here to raise the alert for its screenshot.
        QFile file(blocked + QStringLiteral("/web-build"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // The whole window on the environment section, with the target selected.
    auto windowOn = [&](EnvironmentTarget target, const QString& storedRoot) {
        return [&, target, storedRoot]() -> std::unique_ptr<QWidget> {
            // Written when the builder runs and before its window is made. The shots share one set
            // of preferences, so each has to set its own root, an empty one included, or it would
            // show the root of the shot before.
            preferences().setArtifactRootPath(storedRoot);
            preferences().setSelectedSection(AppSection::environment);
            auto shown = std::make_unique<MainWindow>(*environment);
            qobject_cast<EnvironmentScreen*>(shown->currentScreen())->selectTarget(target);
            return shown;
        };
    };
    struct Shot {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> build;
    };
    const Shot shots[] = {
        {"environment.basic-empty", windowOn(EnvironmentTarget::basic, QString())},
        {"environment.basic-root", windowOn(EnvironmentTarget::basic, longRoot)},
        {"environment.weixin", windowOn(EnvironmentTarget::weixin, QString())},
        {"environment.windows", windowOn(EnvironmentTarget::windows, QString())},
        // The alert the failed choice raises, taken out of its window to be photographed.
        {"environment.basic-alert",
         [&]() -> std::unique_ptr<QWidget> {
             preferences().setArtifactRootPath(longRoot);
             preferences().setSelectedSection(AppSection::environment);
             MainWindow shown(*environment);
             auto* screen = qobject_cast<EnvironmentScreen*>(shown.currentScreen());
             // Calls the view model directly, without a click or the chooser. The dialog is read
             // on the next line, so the failure has to bring it up before this call returns.
             screen->basicConfigurationViewModel().chooseArtifactRoot(blocked);
             QDialog* alert = qobject_cast<BasicConfigurationPane*>(screen->pane())->alertPresenter()->dialog();
             EXPECT_NE(alert, nullptr);
             // An ASSERT cannot be used in a function that returns a value, so the failure is
             // recorded above and the helper gets an empty widget to go on with.
             if (!alert)
                 return std::make_unique<QWidget>();
             // The alert has to leave its parent before the local window is destroyed at the end
             // of this function, or it would be deleted with the window and the returned pointer
             // would dangle. Qt::Dialog is passed again because setParent() resets the window
             // flags.
             alert->setParent(nullptr, Qt::Dialog);
             return std::unique_ptr<QWidget>(alert);
         }},
    };
    // The builders run only inside this loop, one shot after another, and each shot must come back
    // without a single problem.
    for (const Shot& shot : shots)
        EXPECT_EQ(testsupport::takeScreenshots(QString::fromLatin1(shot.name), shot.build), QStringList()) << shot.name;
}

} // namespace environment_screen_test
