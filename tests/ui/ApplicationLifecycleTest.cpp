#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "platform/notify/AppNotificationCenter.h"
#include "ui/ApplicationLifecycle.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/pairing/PairingApprovalView.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ApplicationLifecycleTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        CleanPreferencesTest::SetUp();
        AppPreferences::shared().setLanguage(AppLanguage::english);
    }

    void TearDown() override { environment->agentRuntime->stop(); }

    bool runtimeRunning() const { return environment->agentRuntime->state().kind() == AgentRuntimeState::Kind::Running; }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

// Closing the window hides it and the runtime goes on; showing it again, as another start or a
// click on a pairing notification does, runs the launch task again: a runtime stopped meanwhile
// starts, and the notification's click lands on the connection section.
TEST_F(ApplicationLifecycleTest, ClosingHidesTheWindowAndShowingItAgainRunsTheLaunchTask)
{
    ApplicationLifecycle lifecycle(*environment);
    QSignalSpy quits(&lifecycle, &ApplicationLifecycle::quitRequested);
    MainWindow& window = lifecycle.mainWindow();
    lifecycle.showMainWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return runtimeRunning(); }, 10000));

    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_TRUE(runtimeRunning());
    EXPECT_EQ(quits.count(), 0);

    struct Case {
        const char* name;
        std::function<void()> reopen;
        std::optional<AppSection> section;
    };
    const Case cases[] = {
        {"another start", [&] { lifecycle.showMainWindow(); }, std::nullopt},
        {"a pairing notification's click", [] { AppNotificationCenter::defaultCenter().post(openConnectionRequested); },
         AppSection::connection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppPreferences::shared().setSelectedSection(AppSection::workspace);
        window.close();
        environment->agentRuntime->stop();
        c.reopen();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(testsupport::waitUntil([&] { return runtimeRunning(); }, 10000));
        EXPECT_EQ(AppPreferences::shared().selectedSection(), c.section.value_or(AppSection::workspace));
        EXPECT_EQ(quits.count(), 0);
    }

    // Quit, from the menu and by its shortcut, asks once each.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 1);
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->shortcut() == MainWindow::quitShortcut())
            action->trigger();
    }
    EXPECT_EQ(quits.count(), 2);
    EXPECT_TRUE(window.isVisible());
}

// Quitting is asked for whatever holds the window: the menu's shortcut while the approval sheet
// (which the person cannot dismiss) or the Settings window has the keys, and the application's own
// quit, which the session sends at logout and which would otherwise ask every window to close.
TEST_F(ApplicationLifecycleTest, QuittingIsHonouredWhateverSheetOrWindowHasTheKeys)
{
    AgentPairingRequest request;
    request.id = QStringLiteral("pending");
    request.deviceName = QStringLiteral("Phone");
    request.platform = QStringLiteral("ios");
    request.appVersion = QStringLiteral("1.0");
    request.deviceSigningPublicKey = QStringLiteral("signing");
    request.shortCode = QStringLiteral("135790");
    request.createdAt = root.clock.now();
    request.expiresAt = request.createdAt.addSecs(300);
    environment->agentPersistence->savePairingRequest(request);

    ApplicationLifecycle lifecycle(*environment);
    QSignalSpy quits(&lifecycle, &ApplicationLifecycle::quitRequested);
    lifecycle.showMainWindow();
    MainWindow& window = lifecycle.mainWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.approvalSheet() && window.approvalSheet()->isVisible(); }));
    PairingApprovalView& sheet = *window.approvalSheet();

    // The sheet refuses a close, as before.
    EXPECT_FALSE(sheet.close());
    QTest::keyClick(&sheet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 1);

    SettingsWindow settings(environment->agentRuntime.get());
    ASSERT_TRUE(testsupport::showAndWait(&settings));
    QTest::keyClick(&settings, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 2);

    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    EXPECT_EQ(quits.count(), 3);
    EXPECT_TRUE(sheet.isVisible());
}

} // namespace
