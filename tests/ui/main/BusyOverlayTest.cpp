/*
 * Checks how work on the project lists becomes the busy overlay of the main window, in three
 * stages: the choice of label from three activity kinds, the overlay's hold on mouse and keyboard,
 * and the whole path from a scan to the label. For the last one, fake Xcode and Android scanners
 * stop at a gate inside scan(), so a view model stays busy for as long as the test needs. The test
 * waits until a gate reports a waiting scan, checks the activity and the label, and then opens the
 * gate. Opening ends the scan with an error, and the label must still fall back to the next busy
 * list and finally to none.
 */
#include "agent/AppEnvironment.h"
#include "core/async/StartGuarded.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "environments/android/AndroidProjectScanning.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/web/WebProjectScanning.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "environments/xcode/XcodeProjectScanning.h"
#include "platform/AgentError.h"
#include "ui/MainWindow.h"
#include "ui/main/BusyOverlay.h"
#include "ui/main/BusyOverlayLabel.h"
#include "ui/main/MainSidebar.h"
#include "ui/main/SidebarRow.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QCoroFuture>
#include <QFuture>
#include <QLabel>
#include <QPromise>
#include <QTest>
#include <QWindow>

#include <memory>

#include <gtest/gtest.h>

namespace {

TEST(BusyOverlayLabelTest, TheFirstBusyListInXcodeAndroidWebOrderNamesTheLabel)
{
    using Kind = ProjectActivityCase;
    // The three kinds stand in the order they are passed to busyOverlayLabelKey, so swapping
    // fields would change which list wins.
    struct Case {
        const char* name;
        Kind xcode, android, web;
        std::optional<QString> expected;
    };
    // Refreshing and discovering share one key, so the mixed rows pair adding with refreshing to
    // tell which list was chosen: {refreshing, adding, idle} gives Xcode's "Scanning Projects",
    // {idle, adding, refreshing} gives Android's "Adding this project". No busy list gives
    // nullopt, not an empty text.
    const Case cases[] = {
        {"all idle", Kind::idle, Kind::idle, Kind::idle, std::nullopt},
        {"android adding", Kind::idle, Kind::adding, Kind::idle, QStringLiteral("Adding this project")},
        {"xcode refreshing before android adding", Kind::refreshing, Kind::adding, Kind::idle,
         QStringLiteral("Scanning Projects")},
        {"web discovering", Kind::idle, Kind::idle, Kind::discovering, QStringLiteral("Scanning Projects")},
        {"android adding before web refreshing", Kind::idle, Kind::adding, Kind::refreshing,
         QStringLiteral("Adding this project")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(busyOverlayLabelKey({c.xcode, c.android, c.web}), c.expected) << c.name;
}

// Holds every scan until the test opens it; then the scan fails, which ends the work as quickly.
class OverlayScanGate {
public:
    // An unstarted promise has nothing to finish, so it is started here, before a scan can ask for
    // its future.
    OverlayScanGate() { m_promise->start(); }
    // Opens for good: the future stays finished, so a later pass() is not held and goes on to its
    // error. Call it once per gate.
    void open() { m_promise->finish(); }
    bool isWaiting() const { return m_waiting > 0; }

    QCoro::Task<> pass()
    {
        // Counted before the wait, so isWaiting() is true only once a scan has really arrived and
        // until it resumes.
        ++m_waiting;
        QFuture<void> opened = m_promise->future();
        co_await opened;
        --m_waiting;
        // Thrown on each pass, so the co_return after gate.pass() in the scanners is never reached
        // and no empty project is handed out as a result.
        throw AgentError(QStringLiteral("held scan ended"));
    }

private:
    std::shared_ptr<QPromise<void>> m_promise = std::make_shared<QPromise<void>>();
    int m_waiting = 0;
};

class OverlayXcodeScanner final : public XcodeProjectScanning {
public:
    QCoro::Task<QStringList> discoverProjects(QString) override { co_return QStringList(); }
    QCoro::Task<ScannedXcodeProject> scan(QString) override
    {
        co_await gate.pass();
        co_return ScannedXcodeProject{};
    }
    OverlayScanGate gate;
};

class OverlayAndroidScanner final : public AndroidProjectScanning {
public:
    // Accepts any path, so the made-up "/nowhere/shop" needs no folder on disk.
    QCoro::Task<bool> isProjectRoot(QString) override { co_return true; }
    QCoro::Task<QStringList> discoverProjects(QString) override { co_return QStringList(); }
    QCoro::Task<ScannedAndroidProject> scan(QString) override
    {
        co_await gate.pass();
        co_return ScannedAndroidProject{};
    }
    OverlayScanGate gate;
};

class BusyOverlayTest : public CleanPreferencesTest {
protected:
    // Runs while the fixture's members still exist, so the runtime is stopped before the
    // environment and its root are destroyed.
    void TearDown() override { environment->agentRuntime->stop(); }

    // A click at the widget's middle, delivered to the window as the platform delivers one, so
    // it reaches whatever lies on top there.
    static void clickThroughWindow(QWidget& window, QWidget* widget)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(&window, widget->rect().center()));
    }

    testsupport::TestAgentRoot root;
    // Declared after root because it is built from it, and therefore destroyed first.
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

TEST_F(BusyOverlayTest, WhileShownItCoversTheWindowAndSwallowsClicksAndKeys)
{
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    window.activateWindow();
    // Key events go to the focus widget, and hasFocus() is true only in the active window, so the
    // test can't go on before activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    BusyOverlay* overlay = window.busyOverlay();
    EXPECT_FALSE(overlay->isVisible());
    SidebarRow* overview = window.sidebar()->row(AppSection::overview);
    SidebarRow* connection = window.sidebar()->row(AppSection::connection);
    // Gives the arrow keys a known start: Down from the overview row selects the workspace, as the
    // end of this test shows.
    overview->setFocus(Qt::OtherFocusReason);

    overlay->setLabel(QStringLiteral("Scanning Projects"));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(testsupport::findByName<QLabel>(overlay, QStringLiteral("busyOverlay.label"))->text(),
              QStringLiteral("Scanning Projects"));
    window.resize(window.width() + 120, window.height() + 60);
    // The overlay may follow the new size only after events are handled, hence the wait.
    EXPECT_TRUE(testsupport::waitUntil([&] { return overlay->geometry() == window.rect(); }));

    clickThroughWindow(window, connection);
    // A leaked Down would change the section at once; a leaked Tab would move the focus, which the
    // check after hiding would notice.
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(AppPreferences::shared().selectedSection(), AppSection::overview);
    EXPECT_EQ(window.sidebar()->selected(), AppSection::overview);

    // Gone again, the window answers as before, from where the focus was.
    overlay->setLabel(std::nullopt);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(overview->hasFocus());
    // The same key and click that had no effect before now work, which shows that the overlay was
    // what stopped them.
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(AppPreferences::shared().selectedSection(), AppSection::workspace);
    clickThroughWindow(window, connection);
    EXPECT_EQ(AppPreferences::shared().selectedSection(), AppSection::connection);
}

TEST_F(BusyOverlayTest, TheProjectListsActivityShowsAndHidesTheOverlay)
{
    AppPreferences::shared().setLanguage(AppLanguage::english);
    auto xcode = std::make_shared<OverlayXcodeScanner>();
    auto android = std::make_shared<OverlayAndroidScanner>();
    // An Xcode project whose scheme has no destinations yet: loading starts its one-time refresh.
    environment->macProjectRepository->save(
        ScannedXcodeProject{QStringLiteral("/nowhere/App.xcodeproj"), {XcodeScheme{QStringLiteral("App"), {}}}},
        QStringLiteral("App"), std::nullopt);

    MainWindow window(*environment, MainWindowProjectScanners{xcode, android, nullptr});
    ASSERT_TRUE(testsupport::showAndWait(&window));
    BusyOverlay* overlay = window.busyOverlay();
    EXPECT_EQ(overlay->label(), std::nullopt) << "all idle";

    // Android adds a project: its scan is held open.
    CodexProject codex;
    codex.id = QUuid::createUuid();
    codex.name = QStringLiteral("Shop");
    BatchAndroidProjectCandidate candidate;
    candidate.id = QUuid::createUuid();
    candidate.projectURL = QStringLiteral("/nowhere/shop");
    // Ties the candidate to the project passed to importBatchCandidates below.
    candidate.codexProjectID = codex.id;
    AndroidProjectsViewModel& androidList = window.androidProjectsViewModel();
    androidList.setBatchCandidates({candidate});
    bool imported = false;
    // The callback marks the import as finished, which the test expects even though its scan ends
    // in an error.
    startGuarded(&window, androidList.importBatchCandidates({codex}), [&] { imported = true; });
    ASSERT_TRUE(testsupport::waitUntil([&] { return android->gate.isWaiting(); }));
    EXPECT_EQ(androidList.activity().kind(), ProjectActivityCase::adding);
    // The overlay holds the localised text, whereas busyOverlayLabelKey returns the key.
    EXPECT_EQ(overlay->label(), localizedString(QStringLiteral("Adding this project")));
    EXPECT_TRUE(overlay->isVisible());

    // Xcode refreshing at the same time comes first.
    window.macProjectsViewModel().loadProjects();
    ASSERT_TRUE(testsupport::waitUntil([&] { return xcode->gate.isWaiting(); }));
    EXPECT_EQ(window.macProjectsViewModel().activity().kind(), ProjectActivityCase::refreshing);
    EXPECT_EQ(overlay->label(), localizedString(QStringLiteral("Scanning Projects")));

    // Xcode done, Android still adding; then all idle and the overlay is gone.
    xcode->gate.open();
    // The failed refresh must still return the list to idle, or its label would keep hiding
    // Android's.
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.macProjectsViewModel().activity().isIdle(); }));
    EXPECT_EQ(overlay->label(), localizedString(QStringLiteral("Adding this project")));
    android->gate.open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return imported; }));
    EXPECT_TRUE(androidList.activity().isIdle());
    EXPECT_EQ(overlay->label(), std::nullopt);
    EXPECT_FALSE(overlay->isVisible());
}

} // namespace
