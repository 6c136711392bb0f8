#include "platform/BonjourServiceRegistration.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// No daemon behind the bus address: publishing fails at once with a typed error that names
// the DNS-SD code, and nothing stays registered.
TEST(BonjourServiceRegistrationTest, PublishWithoutDaemonThrowsAndKeepsNothing)
{
    QTemporaryDir busDir;
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + busDir.filePath(QStringLiteral("no-bus")).toUtf8());

    BonjourServiceRegistration registration({QStringLiteral("Ostrel Agent"), QStringLiteral("_ostrel._tcp."),
                                             QStringLiteral("local."), 17321, {{"port", "17321"}}});
    try {
        registration.publish();
        FAIL() << "publish() succeeded without a daemon";
    } catch (const BonjourError& error) {
        EXPECT_EQ(error.kind(), BonjourError::Kind::RegistrationFailed);
        EXPECT_NE(error.code(), 0);
        EXPECT_TRUE(error.message().startsWith("Bonjour registration failed: "));
    }
    EXPECT_FALSE(registration.isPublished());
    registration.stop();
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
