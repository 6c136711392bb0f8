#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "ui/MainWindow.h"
#include "ui/main/BusyOverlay.h"
#include "ui/main/BusyOverlayLabel.h"
#include "ui/main/MainSidebar.h"
#include "ui/main/SidebarRow.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QLabel>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(BusyOverlayLabelTest, TheFirstBusyListInXcodeAndroidWebOrderNamesTheLabel)
{
    using Kind = ProjectListBusyKind;
    struct Case {
        const char* name;
        Kind xcode, android, web;
        std::optional<QString> expected;
    };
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

class BusyOverlayTest : public CleanPreferencesTest {
protected:
    void TearDown() override { environment->agentRuntime->stop(); }

    // A click at the widget's middle, delivered to the window as the platform delivers one, so
    // it reaches whatever lies on top there.
    static void clickThroughWindow(QWidget& window, QWidget* widget)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          widget->mapTo(&window, widget->rect().center()));
    }

    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

TEST_F(BusyOverlayTest, WhileShownItCoversTheWindowAndSwallowsClicksAndKeys)
{
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    BusyOverlay* overlay = window.busyOverlay();
    EXPECT_FALSE(overlay->isVisible());
    SidebarRow* overview = window.sidebar()->row(AppSection::overview);
    SidebarRow* connection = window.sidebar()->row(AppSection::connection);
    overview->setFocus(Qt::OtherFocusReason);

    overlay->setLabel(QStringLiteral("Scanning Projects"));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(testsupport::findByName<QLabel>(overlay, QStringLiteral("busyOverlay.label"))->text(),
              QStringLiteral("Scanning Projects"));
    window.resize(window.width() + 120, window.height() + 60);
    EXPECT_TRUE(testsupport::waitUntil([&] { return overlay->geometry() == window.rect(); }));

    clickThroughWindow(window, connection);
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(AppPreferences::shared().selectedSection(), AppSection::overview);
    EXPECT_EQ(window.sidebar()->selected(), AppSection::overview);

    // Gone again, the window answers as before, from where the focus was.
    overlay->setLabel(std::nullopt);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(overview->hasFocus());
    QTest::keyClick(window.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(AppPreferences::shared().selectedSection(), AppSection::workspace);
    clickThroughWindow(window, connection);
    EXPECT_EQ(AppPreferences::shared().selectedSection(), AppSection::connection);
}

} // namespace
