#include "agent/AppEnvironment.h"
#include "platform/files/UserDefaults.h"
#include "ui/MainWindow.h"

#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(MainWindowTest, TheLaunchTaskSettlesThePermissionThenStartsTheRuntime)
{
    QTemporaryDir dir;
    UserDefaults defaults = UserDefaults::atFile(dir.filePath(QStringLiteral("defaults.ini")));
    auto environment = AppEnvironment::forLaunch({QStringLiteral("app"), QStringLiteral("--ui-testing")}, defaults);
    AgentNotificationService& notifications = *environment->agentNotificationService;
    ASSERT_EQ(notifications.authorizationStatus(), NotificationAuthorizationStatus::NotDetermined);

    // The runtime leaves "stopped" only once the permission question is settled.
    NotificationAuthorizationStatus statusWhenStarted = NotificationAuthorizationStatus::NotDetermined;
    QObject::connect(environment->agentRuntime.get(), &AgentRuntime::stateChanged, [&] {
        if (statusWhenStarted == NotificationAuthorizationStatus::NotDetermined)
            statusWhenStarted = notifications.authorizationStatus();
    });

    MainWindow window(*environment);
    window.show();

    ASSERT_TRUE(testsupport::waitUntil([&] { return !(environment->agentRuntime->state() == AgentRuntimeState::stopped()); }));
    EXPECT_NE(statusWhenStarted, NotificationAuthorizationStatus::NotDetermined);
    environment->agentRuntime->stop();
}

} // namespace
