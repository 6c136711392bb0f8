#include "ui/look/AppLook.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test binary runs inside a Qt application (offscreen), so event loops, timers,
// sockets and widgets work. Test mode keeps the user's real data folders out of reach, and the
// system bus address is the process's own (see systemBusSocketPath()).
//
// Test mode's folders and the standard user defaults sit under HOME, which every test process
// would otherwise share, and CTest runs suites in parallel: each process gets a HOME of its own,
// removed when it ends, so that no suite sees another's preferences, data folder or keychain.
int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::temp().filePath(QStringLiteral("ostrel-test-home-XXXXXX")));
    if (!home.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + testsupport::systemBusSocketPath().toUtf8());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrum"));
    QApplication::setApplicationName(QStringLiteral("OstrelAgentTests"));
    // Windows in tests look as they do in the application (screenshots among them).
    installAppLook();
    // The Agent's debug entries are off by default; tests read them to see what happened.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrum.OstrelAgent.*.debug=true"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
