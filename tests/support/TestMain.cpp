#include "support/TestSupport.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Every test binary runs inside a Qt application (offscreen), so event loops, timers,
// sockets and widgets work. Test mode keeps the user's real data folders out of reach, and the
// system bus address is the process's own (see systemBusSocketPath()).
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + testsupport::systemBusSocketPath().toUtf8());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrum"));
    QApplication::setApplicationName(QStringLiteral("OstrelAgentTests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
