#include "platform/net/BonjourServiceRegistration.h"

#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

// No daemon behind the bus address (the test process's own, where no bus runs here):
// publishing fails at once with a typed error that names the DNS-SD code, and nothing stays
// registered.
TEST(BonjourServiceRegistrationTest, PublishWithoutDaemonThrowsAndKeepsNothing)
{
    ASSERT_FALSE(QFileInfo::exists(testsupport::systemBusSocketPath()));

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
}
