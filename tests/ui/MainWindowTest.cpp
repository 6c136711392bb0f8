/*
 * Checks that showing a MainWindow settles the notification permission and then starts the agent
 * runtime, and that MainWindow and SettingsWindow take their locale from the in-app language. Each
 * test makes its own TestAgentRoot and environment and declares them before the windows, so the
 * windows are destroyed first.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestAgentRoot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using MainWindowTest = CleanPreferencesTest;

TEST_F(MainWindowTest, TheLaunchTaskSettlesThePermissionThenStartsTheRuntime)
{
    testsupport::TestAgentRoot root;
    auto environment = root.uiTesting();
    AgentNotificationService& notifications = *environment->agentNotificationService;
    ASSERT_EQ(notifications.authorizationStatus(), NotificationAuthorizationStatus::NotDetermined);

    // The runtime leaves "stopped" only once the permission question is settled.
    NotificationAuthorizationStatus statusWhenStarted = NotificationAuthorizationStatus::NotDetermined;
    // Connected before the window exists, so the first state change is already seen. Once a
    // settled status has been recorded, later changes leave it alone.
    QObject::connect(environment->agentRuntime.get(), &AgentRuntime::stateChanged, [&] {
        if (statusWhenStarted == NotificationAuthorizationStatus::NotDetermined)
            statusWhenStarted = notifications.authorizationStatus();
    });

    MainWindow window(*environment);
    window.show();

    ASSERT_TRUE(testsupport::waitUntil([&] { return !(environment->agentRuntime->state() == AgentRuntimeState::stopped()); }));
    EXPECT_NE(statusWhenStarted, NotificationAuthorizationStatus::NotDetermined);
    // It started on the root's own port, not on the fixed one.
    EXPECT_EQ(environment->agentRuntime->configuration().port, root.port);
    // Starting is a passing state, so the test waits for it to end before judging the result. A
    // runtime that fails to start then shows up below as the wrong kind, with its message.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return environment->agentRuntime->state().kind() != AgentRuntimeState::Kind::Starting; }, 10000));
    EXPECT_EQ(environment->agentRuntime->state().kind(), AgentRuntimeState::Kind::Running)
        << qPrintable(environment->agentRuntime->state().message());
    environment->agentRuntime->stop();
}

TEST_F(MainWindowTest, BothWindowsTakeTheInAppLanguageAsTheirLocale)
{
    testsupport::TestAgentRoot root;
    auto environment = root.uiTesting();
    struct Case {
        AppLanguage language;
        QLocale expected;
    };
    const Case cases[] = {
        {AppLanguage::english, QLocale(QLocale::English)},
        {AppLanguage::simplifiedChinese, QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)},
        {AppLanguage::system, QLocale::system()},
    };
    // The language is set before the windows are built, so this covers the locale they take at
    // construction and not a change while they are open.
    for (const Case& c : cases) {
        AppPreferences::shared().setLanguage(c.language);
        MainWindow window(*environment);
        SettingsWindow settings(environment->agentRuntime.get());
        EXPECT_EQ(window.locale(), c.expected) << qPrintable(rawValue(c.language));
        EXPECT_EQ(settings.locale(), c.expected) << qPrintable(rawValue(c.language));
    }
}

} // namespace
