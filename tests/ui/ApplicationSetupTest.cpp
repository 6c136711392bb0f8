/*
 * Checks that setUpApplication() gives the process its names, version, desktop file name and
 * window icon, and that these agree with the desktop entry and the icon files in the source tree.
 * Each test calls setUpApplication() first and then reads the static QApplication getters, so the
 * resource paths are built from what the application reports about itself. The fixture keeps the
 * process-wide values from before the test body and puts them back afterwards. The icon test also
 * builds both windows and compares rendered pixels with the PNG.
 */
#include "agent/AppEnvironment.h"
#include "platform/files/UserDefaults.h"
#include "ui/ApplicationSetup.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

#include "support/Screenshots.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QVersionNumber>

#include <gtest/gtest.h>

namespace {

// The set-up renames the whole test process; later tests get its own names back.
class ApplicationSetupTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test body early, so the old values come back after a
    // failure too.
    void TearDown() override
    {
        QApplication::setOrganizationName(m_organization);
        QApplication::setApplicationName(m_application);
        QApplication::setApplicationVersion(m_version);
        QApplication::setDesktopFileName(m_desktopFileName);
        QApplication::setWindowIcon(m_icon);
    }

private:
    // These initialisers run when gtest constructs the fixture, before the body calls
    // setUpApplication(); read any later, they would hold the new values and restore nothing.
    QString m_organization = QApplication::organizationName();
    QString m_application = QApplication::applicationName();
    QString m_version = QApplication::applicationVersion();
    QString m_desktopFileName = QApplication::desktopFileName();
    QIcon m_icon = QApplication::windowIcon();
};

// The keys of the entry's main group, as the source tree holds it.
QMap<QString, QString> applicationSetupTestEntryKeys(const QString& path)
{
    QFile file(path);
    // A failed open is recorded but does not stop the function, as ASSERT needs a void function.
    // atEnd() is true for a file that is not open, so the caller then gets an empty map.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    QMap<QString, QString> keys;
    bool mainGroup = false;
    while (!file.atEnd()) {
        // readLine() keeps the newline, and the group header would not compare equal with it.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Another group's header turns mainGroup off again, so its keys cannot overwrite those of
        // the main group. Only the first '=' splits a line: "Exec=app --x=1" gives the key "Exec"
        // and the value "app --x=1".
        if (line.startsWith(QLatin1Char('[')))
            mainGroup = line == QStringLiteral("[Desktop Entry]");
        else if (mainGroup && line.contains(QLatin1Char('=')))
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    return keys;
}

QString applicationSetupTestResource(const QString& relative)
{
    return QStringLiteral(OSTREL_TEST_SOURCE_DIR "/../resources/") + relative;
}

TEST_F(ApplicationSetupTest, TheApplicationCarriesItsNamesVersionAndDesktopFileName)
{
    setUpApplication();

    EXPECT_EQ(QApplication::organizationName(), QStringLiteral("Kestrum"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("OstrelAgent"));
    EXPECT_EQ(QApplication::desktopFileName(), QStringLiteral("com.kestrum.OstrelAgent"));
    qsizetype parsedUpTo = 0;
    // Parsing stops at the first character that does not belong to the numbers. "1.2.3-rc" would
    // still have three segments, but parsedUpTo would be 5 against a size of 8, so the last check
    // rejects a suffix.
    const QVersionNumber version = QVersionNumber::fromString(QApplication::applicationVersion(), &parsedUpTo);
    EXPECT_EQ(version.segmentCount(), 3);
    EXPECT_EQ(parsedUpTo, QApplication::applicationVersion().size());
}

// The desktop matches a window to the entry of the application's desktop file name (Wayland)
// or to the entry whose StartupWMClass is the window's class, which Qt's X11 windows take
// from the application name.
TEST_F(ApplicationSetupTest, TheDesktopEntryMatchesWhatTheApplicationCallsItself)
{
    setUpApplication();
    const QMap<QString, QString> keys = applicationSetupTestEntryKeys(
        applicationSetupTestResource(QStringLiteral("desktop/") + QApplication::desktopFileName()
                                     + QStringLiteral(".desktop.in")));

    const struct {
        const char* key;
        QString expected;
    } rows[] = {
        {"Icon", QApplication::desktopFileName()},
        {"StartupWMClass", QApplication::applicationName()},
        {"Name", QStringLiteral("Ostrel Agent")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(keys.value(QString::fromLatin1(row.key)), row.expected) << row.key;
    // The file name comes from the entry's own Icon value, so the entry must point at an icon that
    // exists.
    EXPECT_TRUE(QFile::exists(applicationSetupTestResource(QStringLiteral("icons/") + keys.value(QStringLiteral("Icon"))
                                                           + QStringLiteral(".svg"))));
}

TEST_F(ApplicationSetupTest, BothWindowsShowTheApplicationIcon)
{
    setUpApplication();
    QTemporaryDir folder;
    UserDefaults defaults = UserDefaults::atFile(folder.filePath(QStringLiteral("defaults.ini")));
    auto environment =
        AppEnvironment::forLaunch({QStringLiteral("app"), QStringLiteral("--ui-testing")}, defaults);
    MainWindow mainWindow(*environment);
    SettingsWindow settingsWindow(environment->agentRuntime.get());

    const QImage expected =
        QImage(applicationSetupTestResource(QStringLiteral("icons/") + QApplication::desktopFileName()
                                            + QStringLiteral(".png")))
            .convertToFormat(QImage::Format_ARGB32);
    // An image that failed to load has the size 0x0 and stops the test here, before it is compared
    // with the windows' icons.
    ASSERT_EQ(expected.size(), QSize(256, 256));
    const struct {
        const char* name;
        QWidget* window;
    } rows[] = {{"main window", &mainWindow}, {"Settings window", &settingsWindow}};
    for (const auto& row : rows) {
        const QIcon icon = row.window->windowIcon();
        ASSERT_FALSE(icon.isNull()) << row.name;
        // A pixmap holds its pixels premultiplied, and the way back is exact only within rounding.
        EXPECT_EQ(testsupport::differenceBeyondRounding(icon.pixmap(QSize(256, 256)).toImage(), expected), QString())
            << row.name;
    }
}

} // namespace
