/*
 * Drives a real main window over a UI-testing environment and checks how section choices,
 * notifications, a Codex folder, the language and the appearance reach it. Tests write to the
 * shared preferences, press sidebar rows or post notifications, then compare the stored text, the
 * sidebar's selection and the screen shown, which have to agree. Parts of the environment that a
 * test replaces go in before its window is built. Outcomes that arrive through the event loop are
 * polled, while the others are checked straight after the call that causes them.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "platform/notify/AppNotificationCenter.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/web/WebProjectsViewModel.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "ui/MainWindow.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/look/AppLook.h"
#include "ui/main/MainSidebar.h"
#include "ui/main/SidebarRow.h"
#include "ui/screens/artifacts/ArtifactsScreen.h"
#include "ui/screens/connection/ConnectionView.h"
#include "ui/screens/overview/OverviewView.h"
#include "ui/settings/SettingsView.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include "support/AwaitTask.h"
#include "support/CleanPreferencesTest.h"
#include "support/CountingWorkspaceRepository.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The section a shown screen belongs to: the overview, artifacts and environment screens by
// their type, the sections still to come by their placeholder's name.
QString shownSectionName(const QWidget* screen)
{
    // The cast gives null for a screen of another type, so the tests fall through one by one until
    // a type matches or the object name decides. The screen itself must not be null, since its
    // name is read at the end.
    if (qobject_cast<const OverviewView*>(screen))
        return QStringLiteral("overview");
    if (qobject_cast<const ArtifactsScreen*>(screen))
        return QStringLiteral("artifacts");
    if (qobject_cast<const EnvironmentScreen*>(screen))
        return QStringLiteral("environment");
    if (qobject_cast<const ConnectionView*>(screen))
        return QStringLiteral("connection");
    if (qobject_cast<const SettingsView*>(screen))
        return QStringLiteral("settings");
    QString name = screen->objectName();
    // The suffix ".screen" has seven characters, so "workspace.screen" becomes "workspace". A name
    // without the suffix comes back whole, which makes a failed comparison show what was found.
    return name.endsWith(QStringLiteral(".screen")) ? name.chopped(7) : name;
}

using LoadCountingWorkspaceRepository = CountingWorkspaceRepository;

// The runtime's view of the application, recording what the window asks of it.
class SectionsRecordingApplication final : public AgentRuntimeApplication {
public:
    void setState(const AgentRuntimeState&) override {}
    std::optional<AgentConnectionInvite> connectionInvite(bool) override { return std::nullopt; }
    void shutdownRealtime() override {}
    void restoreWorkspaceAccess() override { calls << QStringLiteral("restore"); }
    void stopWorkspaceService() override {}
    // Keeps the folder in the recorded text, so a test can check the argument as well as the call.
    // A call without a folder is recorded as "configure -".
    void configureCodexSessionStore(const std::optional<QString>& folder) override
    {
        calls << QStringLiteral("configure ") + folder.value_or(QStringLiteral("-"));
    }
    void cancelAllTaskRuns() override {}
    QList<AgentPairingRequest> localPairingRequests() override { return {}; }
    QList<AgentDevice> localDevices() override { return {}; }
    void approvePairingLocally(const QString&, const QString&) override {}
    void rejectPairingLocally(const QString&) override {}
    void revokeDeviceLocally(const QString&) override {}
    AgentSettings agentSettings() override { return {}; }
    AgentSettings updateAgentSettings(const QJsonObject&) override { return {}; }

    // In the order the calls came. Only restoring access and configuring the Codex folder add to
    // it, so a test may compare the whole list.
    QStringList calls;
};

// A listener and discovery that do nothing: the window is never shown there.
class SectionsIdleListener final : public AgentRuntimeListener {
public:
    void start() override {}
    void stop() override {}
    void setStateHandler(std::function<void(const AgentHTTPServerState&)>) override {}
};

class SectionsIdleDiscovery final : public AgentRuntimeDiscovery {
public:
    void start() override {}
    void stop() override {}
    bool isRunning() const override { return false; }
};

// Each test gets its own root and environment, while the preferences are the shared ones that the
// window reads too.
class MainWindowSectionsTest : public CleanPreferencesTest {
protected:
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the runtime stops while the
        // environment and root it came from still exist. A test may have put its own runtime here,
        // and that one is stopped just the same.
        if (environment && environment->agentRuntime)
            environment->agentRuntime->stop();
    }

    AppPreferences& preferences() { return AppPreferences::shared(); }
    // Reads the raw text instead of a parsed section, so a text that names no section can be seen
    // as it was stored. Nothing stored reads as an empty string.
    QString storedSection() { return preferences().defaults().string(AppPreferences::selectedSectionKey).value_or(QString()); }

    // Declared before the environment, which is made from it: members are built in this order and
    // destroyed in reverse.
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

TEST_F(MainWindowSectionsTest, TheSidebarListsTheSixSectionsUnderThreeHeadersAndStartsAtItsWidth)
{
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    MainSidebar* sidebar = window.sidebar();
    EXPECT_EQ(sidebar->minimumWidth(), 190);
    EXPECT_EQ(sidebar->maximumWidth(), 280);
    // At the default size the sidebar gives the detail its least width (the Web project list's);
    // with room to spare it takes its ideal width.
    EXPECT_EQ(sidebar->width(), 1080 - window.findChild<QSplitter*>()->handleWidth() - 880);
    window.resize(1440, 720);
    // The new width may come only after the event loop has handled the resize, so it is polled and
    // the last width is printed on failure.
    EXPECT_TRUE(testsupport::waitUntil([&] { return sidebar->width() == 220; })) << sidebar->width();
    EXPECT_EQ(testsupport::findByName<QLabel>(&window, QStringLiteral("sidebar.title"))->text(), QStringLiteral("Ostrel"));

    // Headers and rows top to bottom, as the sidebar draws them.
    QList<QWidget*> shown;
    // Direct children only, because the labels and other widgets inside a row would otherwise join
    // the list.
    for (QWidget* child : sidebar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            shown << child;
    }
    // The order of child widgets is that of their creation, not of the layout, so they are sorted
    // by their vertical position.
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    QStringList names;
    for (QWidget* widget : shown)
        names << widget->objectName();
    EXPECT_EQ(names, (QStringList{"sidebar.title", "sidebar.group.home", "sidebar.overview", "sidebar.group.workspace",
                                  "sidebar.workspace", "sidebar.artifacts", "sidebar.group.application",
                                  "sidebar.connection", "sidebar.environment", "sidebar.settings"}));
    // Headers cannot be chosen: they take no focus and are no rows.
    for (const char* header : {"sidebar.group.home", "sidebar.group.workspace", "sidebar.group.application"})
        EXPECT_EQ(testsupport::findByName(&window, QString::fromLatin1(header))->focusPolicy(), Qt::NoFocus) << header;
}

TEST_F(MainWindowSectionsTest, TheStoredSectionDecidesAndTheUserChoosesByClickKeysOrClearing)
{
    // A stored text that names no section shows the overview and stays stored.
    preferences().defaults().setString(AppPreferences::selectedSectionKey, QStringLiteral("Overview"));
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    EXPECT_EQ(window.sidebar()->selected(), AppSection::overview);
    EXPECT_EQ(shownSectionName(window.currentScreen()), QStringLiteral("overview"));
    // Falling back to the overview must not write: the capital letter is still there, whereas
    // choosing the section would have stored "overview".
    EXPECT_EQ(storedSection(), QStringLiteral("Overview"));

    struct Step {
        const char* name;
        std::function<void()> act;
        AppSection expected;
    };
    // Looks the row up when a step runs, not when the table is built.
    auto row = [&](AppSection section) { return window.sidebar()->row(section); };
    // The steps form one chain: each key goes to the row that the step before left selected, so
    // they cannot be reordered or run alone. Down on Settings, the last row, stays there and does
    // not wrap round to the top.
    const Step steps[] = {
        {"click Connection", [&] { testsupport::click(row(AppSection::connection)); }, AppSection::connection},
        {"down to Environment", [&] { testsupport::pressKey(row(AppSection::connection), Qt::Key_Down); },
         AppSection::environment},
        {"down to Settings", [&] { testsupport::pressKey(row(AppSection::environment), Qt::Key_Down); },
         AppSection::settings},
        {"down past the last row", [&] { testsupport::pressKey(row(AppSection::settings), Qt::Key_Down); },
         AppSection::settings},
        {"up to Environment", [&] { testsupport::pressKey(row(AppSection::settings), Qt::Key_Up); },
         AppSection::environment},
        {"click Artifacts", [&] { testsupport::click(row(AppSection::artifacts)); }, AppSection::artifacts},
        {"click Artifacts again", [&] { testsupport::click(row(AppSection::artifacts)); }, AppSection::artifacts},
        {"clear the choice", [&] {
             // A click with Control held on the selected row takes the selection away. The window
             // then falls back to the overview and stores it, so the stored text is "overview" and
             // not empty.
             QTest::mouseClick(row(AppSection::artifacts), Qt::LeftButton, Qt::ControlModifier);
         }, AppSection::overview},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(storedSection(), rawValue(step.expected)) << step.name;
        EXPECT_EQ(window.sidebar()->selected(), step.expected) << step.name;
        EXPECT_EQ(shownSectionName(window.currentScreen()), rawValue(step.expected)) << step.name;
    }
}

TEST_F(MainWindowSectionsTest, EveryChangeOfSectionBuildsANewScreenAndDropsTheOldOne)
{
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    // A guarded pointer turns null when its widget is deleted, which is how the loop below sees
    // that the old screen has gone.
    QPointer<QWidget> previous = window.currentScreen();
    // No two neighbours are the same, so each write is a real change. The workspace comes twice to
    // show that going back also builds a new screen.
    for (const AppSection section : {AppSection::workspace, AppSection::settings, AppSection::overview,
                                     AppSection::workspace}) {
        preferences().setSelectedSection(section);
        QWidget* screen = window.currentScreen();
        EXPECT_NE(screen, previous.data()) << qPrintable(rawValue(section));
        EXPECT_TRUE(screen->isVisible()) << qPrintable(rawValue(section));
        // The old screen goes once the event loop takes its turn again.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            // Deferred deletions are not carried out by merely processing events at the same loop
            // level, so they are delivered here explicitly, for all objects.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return previous.isNull();
        })) << qPrintable(rawValue(section));
        previous = screen;
    }
    // Writing the section already shown keeps its screen.
    preferences().setSelectedSection(AppSection::workspace);
    // The guarded pointer still holds the workspace screen from the last round, so a rebuilt
    // screen would differ from it.
    EXPECT_EQ(window.currentScreen(), previous.data());
}

TEST_F(MainWindowSectionsTest, OpenConnectionSwitchesToTheConnectionScreenOnce)
{
    preferences().setSelectedSection(AppSection::settings);
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    AppNotificationCenter::defaultCenter().post(openConnectionRequested);
    // There is no wait here: the request has to be carried out before the post returns.
    EXPECT_EQ(storedSection(), QStringLiteral("connection"));
    EXPECT_EQ(window.sidebar()->selected(), AppSection::connection);
    QWidget* screen = window.currentScreen();
    EXPECT_EQ(shownSectionName(screen), QStringLiteral("connection"));

    // Set up after the first switch, so it counts only what the second request causes. With the
    // connection section already shown, that must be no change and no new screen.
    QSignalSpy changes(&preferences(), &AppPreferences::changed);
    AppNotificationCenter::defaultCenter().post(openConnectionRequested);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(window.currentScreen(), screen);
}

TEST_F(MainWindowSectionsTest, EachReloadRequestRunsALoadOfItsOwn)
{
    auto repository = std::make_shared<LoadCountingWorkspaceRepository>();
    // Put in place before the window is built, so that the loads the window asks for reach the
    // counter. The test keeps its own share of the repository to read the count.
    environment->workspaceRepository = repository;
    MainWindow window(*environment);
    QSignalSpy states(&window.workspaceViewModel(), &WorkspaceViewModel::stateChanged);
    AppNotificationCenter::defaultCenter().post(workspaceReloadRequested);
    AppNotificationCenter::defaultCenter().post(workspaceReloadRequested);
    // The two posts come with no turn of the event loop between them. If they were merged into one
    // load, the count would stay at 1 and the wait would run out.
    EXPECT_TRUE(testsupport::waitUntil([&] { return repository->loads == 2; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.workspaceViewModel().state() == WorkspaceLoadState::loaded; }));
    EXPECT_TRUE(window.workspaceViewModel().hasLoaded());
}

TEST_F(MainWindowSectionsTest, ACodexFolderWhoseBookmarkFailsIsStillConfiguredAndScanned)
{
    // A runtime over a recording application in place of the real one.
    auto recording = std::make_unique<SectionsRecordingApplication>();
    // Taken before the pointer is moved into the parts. Moving the pointer leaves the object where
    // it is, so the reference holds for as long as the runtime keeps the application.
    SectionsRecordingApplication& application = *recording;
    AgentRuntimeParts parts;
    parts.application = std::move(recording);
    parts.httpServer = std::make_unique<SectionsIdleListener>();
    parts.discoveryService = std::make_unique<SectionsIdleDiscovery>();
    // Replaces the environment's own runtime before the window exists, so the window's requests
    // reach the recorder.
    environment->agentRuntime = std::make_unique<AgentRuntime>(AgentConfiguration::uiTest(), std::move(parts));

    QTemporaryDir scratch;
    // No folder at this path: its bookmark cannot be made.
    const QString missing = scratch.filePath(QStringLiteral("gone/codex"));
    MainWindow window(*environment);
    QSignalSpy states(&window.workspaceViewModel(), &WorkspaceViewModel::stateChanged);
    window.handleCodexStoreChanged(missing);
    // Compares the whole list, so the folder must be configured exactly once, and before the
    // handler returns.
    EXPECT_EQ(application.calls, QStringList{QStringLiteral("configure ") + missing});
    // Confirms that no bookmark came of it, so the scanner below can only have been given the
    // plain path.
    EXPECT_FALSE(environment->codexSessionAccessStore->resolveBookmark());
    // The folder reaches the scanner asynchronously, so each poll asks it again and awaits the
    // answer.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return testsupport::await(environment->codexSessionScanner->sessionStoreFolder()) == std::optional(missing);
    }));
    // The scan ran to its end: loading, then its outcome.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // The state alone would not do, since it is also something other than loading before the
        // scan begins. Two changes, into loading and out again, show that it ran, whatever the
        // outcome.
        return states.count() >= 2 && window.workspaceViewModel().state() != WorkspaceLoadState::loading;
    }));

    window.handleWorkspaceChanged();
    EXPECT_EQ(application.calls.last(), QStringLiteral("restore"));
}

TEST_F(MainWindowSectionsTest, ALanguageChangeRebuildsTextsAndScreenButKeepsTheViewModels)
{
    preferences().setLanguage(AppLanguage::english);
    preferences().setSelectedSection(AppSection::connection);
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    // Kept as addresses, so the comparison at the end tells the same objects from equal new ones.
    const QList<QObject*> viewModels{&window.workspaceViewModel(), &window.macProjectsViewModel(),
                                     &window.androidProjectsViewModel(), &window.webProjectsViewModel()};
    QPointer<QWidget> screen = window.currentScreen();
    // Flattens the menu bar: each menu's title is followed by the texts of its items, so two menus
    // with two items and one give five texts.
    auto menuTitles = [&] {
        QStringList titles;
        for (QAction* menu : window.menuBar()->actions()) {
            titles << menu->text();
            for (QAction* item : menu->menu()->actions())
                titles << item->text();
        }
        return titles;
    };
    EXPECT_EQ(menuTitles(), (QStringList{"Ostrel Agent", "Settings…", "Quit", "Workspace", "Reload Workspace"}));

    preferences().setLanguage(AppLanguage::simplifiedChinese);
    // Read after the change of language, so that it is the new locale. The expected texts are then
    // looked up with the same keys.
    const QLocale chinese = appLocale();
    QStringList expected;
    // The keys are decoded as UTF-8 because the ellipsis in "Settings…" is not ASCII.
    for (const char* key : {"Ostrel Agent", "Settings…", "Quit", "Workspace", "Reload Workspace"})
        expected << localizedString(QString::fromUtf8(key), chinese);
    EXPECT_EQ(menuTitles(), expected);
    // Expected and shown texts come from the same lookup, so both could be the English key if no
    // translation were found. This check rules that out for one of them.
    EXPECT_NE(menuTitles().at(1), QStringLiteral("Settings…"));
    EXPECT_EQ(window.sidebar()->row(AppSection::connection)->text(), localizedString(QStringLiteral("Connection"), chinese));
    EXPECT_EQ(window.locale(), chinese);
    EXPECT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return screen.isNull();
    }));
    // The screen was rebuilt, but for the same section: a change of language does not move the
    // user.
    EXPECT_EQ(shownSectionName(window.currentScreen()), QStringLiteral("connection"));
    EXPECT_EQ((QList<QObject*>{&window.workspaceViewModel(), &window.macProjectsViewModel(),
                               &window.androidProjectsViewModel(), &window.webProjectsViewModel()}),
              viewModels);
    EXPECT_TRUE(missingStringKeys().isEmpty());
}

TEST_F(MainWindowSectionsTest, TheAppearanceGivesThisWindowItsPalette)
{
    struct Case {
        const char* stored;
        AppearancePreference applied;
    };
    // Stored texts match by exact case: "dark" gives the dark palette, while "Dark" names no
    // appearance and falls back to the system's.
    const Case cases[] = {
        {"dark", AppearancePreference::dark},
        {"Dark", AppearancePreference::system},
        {"light", AppearancePreference::light},
        {"system", AppearancePreference::system},
    };
    for (const Case& c : cases) {
        // Written as raw text, because the typed setter takes an appearance and could not store
        // "Dark". The window is built afterwards, so it starts from this text.
        preferences().defaults().setString(AppPreferences::appearanceKey, QString::fromLatin1(c.stored));
        MainWindow window(*environment);
        EXPECT_EQ(window.palette().color(QPalette::Window), appearancePalette(c.applied).color(QPalette::Window))
            << c.stored;
    }

    // A change made while the window is open (the Settings window's) applies at once.
    preferences().setAppearance(AppearancePreference::system);
    MainWindow window(*environment);
    preferences().setAppearance(AppearancePreference::dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), appearancePalette(AppearancePreference::dark).color(QPalette::Window));
    // Guards the checks above: if the dark and light palettes had the same window colour,
    // comparing that colour could not tell them apart.
    ASSERT_NE(appearancePalette(AppearancePreference::dark).color(QPalette::Window),
              appearancePalette(AppearancePreference::light).color(QPalette::Window));
}

} // namespace
