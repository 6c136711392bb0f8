#include "ui/ApplicationSetup.h"
#include "ui/look/AppLook.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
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
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform);
    // Offscreen, a second screen with twice the pixels (a HiDPI laptop's) beside the first (the
    // platform's own 800 x 800 one), so that windows can be drawn at scale 2 in the same process
    // as at scale 1.
    if (platform == "offscreen") {
        QFile screens(QDir(home.path()).filePath(QStringLiteral("offscreen-screens.json")));
        if (screens.open(QIODevice::WriteOnly)
            && screens.write(R"({"screens": [)"
                             R"({"name": "Offscreen", "x": 0, "y": 0, "width": 800, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96},)"
                             R"({"name": "Offscreen 2x", "x": 800, "y": 0, "width": 3200, "height": 3200, "logicalDpi": 192, "logicalBaseDpi": 96}]})")
                > 0) {
            screens.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
        }
    }
    QStandardPaths::setTestModeEnabled(true);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + testsupport::systemBusSocketPath().toUtf8());
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrum"));
    QApplication::setApplicationName(QStringLiteral("OstrelAgentTests"));
    // Windows in tests look as they do in the application (screenshots among them).
    installAppLook();
    installQtTranslations();
    // The Agent's debug entries are off by default; tests read them to see what happened.
    QLoggingCategory::setFilterRules(QStringLiteral("com.kestrum.OstrelAgent.*.debug=true"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
