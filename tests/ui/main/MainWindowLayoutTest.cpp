/*
 * Two layout tests drive a real main window over an environment holding one saved project of each
 * kind, in English and in Simplified Chinese. Language and section are written to the shared
 * preferences, posted events are drained, and then the screen the window now shows is measured.
 * The first test walks the sections and environment targets at two window sizes, looking for
 * sideways scrolling. The second widens the Web list and checks how its last column grows. Both
 * depend on the fixture having saved its projects before a window is built, and on settling after
 * each change before reading a width.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "environments/android/AndroidProjectRepository.h"
#include "environments/web/WebProjectRepository.h"
#include "environments/xcode/MacProjectRepository.h"
#include "ui/MainWindow.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/environment/list/ProjectListHeader.h"
#include "ui/environment/list/ProjectTab.h"
#include "ui/widgets/ElidedLabel.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

class MainWindowLayoutTest : public CleanPreferencesTest {
protected:
    void SetUp() override
    {
        // The base setup runs before anything is saved, so the projects land in the state it
        // prepares.
        CleanPreferencesTest::SetUp();
        // One project of each kind, with the longest texts a list shows, so that every tab
        // draws its list rather than its empty state.
        const QString name = QStringLiteral("storefront-administration-console");
        const QString path = QStringLiteral("/home/someone/Developer/clients/northwind-traders/web-applications/") + name;
        environment->webProjectRepository->save(
            ScannedWebProject{path, WebPackageManager::pnpm,
                              {WebProjectScript{QStringLiteral("build"), QStringLiteral("vite build")},
                               WebProjectScript{QStringLiteral("build:prod"),
                                                QStringLiteral("vite build --mode production --sourcemap")}}},
            name);
        environment->androidProjectRepository->save(
            ScannedAndroidProject{path, {AndroidBuildModule{QStringLiteral(":app"), {}},
                                         AndroidBuildModule{QStringLiteral(":feature:checkout"), {}}}},
            name);
        XcodeScheme scheme{QStringLiteral("Storefront"),
                           {XcodeDestination{QStringLiteral("family-iphone"), QStringLiteral("iOS"),
                                             QStringLiteral("iPhone 16 Pro Max"), std::nullopt}}};
        // The suffix gives this project its own path, ending in .xcodeproj, while the web and
        // Android projects share the plain folder path.
        environment->macProjectRepository->save(ScannedXcodeProject{path + QStringLiteral(".xcodeproj"), {scheme}},
                                                name, std::nullopt);
    }
    void TearDown() override
    {
        // Runs while the members are still alive, so the runtime is stopped before the environment
        // that holds it is destroyed. Either pointer may be null, and then there is nothing to
        // stop.
        if (environment && environment->agentRuntime)
            environment->agentRuntime->stop();
    }

    // Must stay declared before the environment: members are initialised in declaration order and
    // destroyed in reverse, so the root exists when uiTesting() is called on it and outlives the
    // result.
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
};

// Lets queued shows, loads and layouts run until nothing more is posted.
void mainWindowLayoutSettle()
{
    // Only posted events are delivered here, for a fixed number of passes. Anything that arrives
    // another way, such as the window system's answer to a resize, needs waitUntil in the caller.
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents();
}

// What of the shown screen scrolls sideways or is squeezed below its least width, one line each.
QStringList mainWindowLayoutSidewaysProblems(QWidget& screen)
{
    QStringList problems;
    for (QAbstractScrollArea* area : screen.findChildren<QAbstractScrollArea*>()) {
        // Areas on hidden pages are skipped because their geometry may be stale. An area whose
        // policy is always off never shows a bar, so its range is not counted as a problem.
        if (!area->isVisible() || area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            continue;
        // Either sign is enough: a range above zero means the content is wider than the viewport
        // even if the bar is not drawn, and a visible bar is reported even when its range is 0.
        if (area->horizontalScrollBar()->isVisible() || area->horizontalScrollBar()->maximum() > 0)
            problems << area->objectName() + QStringLiteral(" scrolls sideways by ")
                            + QString::number(area->horizontalScrollBar()->maximum());
    }
    // A widget can be given less width than its hint asks for without any scroll bar appearing. A
    // screen 800 wide with a hint of 860 is caught only here.
    if (screen.width() < screen.minimumSizeHint().width())
        problems << QStringLiteral("the screen is %1 wide but needs %2")
                        .arg(screen.width())
                        .arg(screen.minimumSizeHint().width());
    return problems;
}

TEST_F(MainWindowLayoutTest, NoScreenScrollsSidewaysAtTheDefaultOrTheMinimumSize)
{
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        AppPreferences::shared().setLanguage(language);
        AppPreferences::shared().setSelectedSection(AppSection::overview);
        // A new window is built for each language, after the preferences are set, so its first
        // screen already starts from them.
        MainWindow window(*environment);
        // Read before the window is shown, so this checks the size the window gives itself.
        EXPECT_EQ(window.size(), QSize(1080, 720));
        ASSERT_TRUE(testsupport::showAndWait(&window));
        // The default size is no smaller than the window's least size, which its screens set.
        EXPECT_LE(window.minimumWidth(), 1080);
        EXPECT_LE(window.minimumHeight(), 720);
        // The two checks above would also pass with a minimum of 0. This lower bound shows that a
        // real minimum is in force before it is used as the second test size.
        EXPECT_GT(window.minimumWidth(), 900);
        // The list is built once, so the minimum size is the one read after showing, and it stays
        // the target while the sections change.
        for (const QSize size : {QSize(1080, 720), window.minimumSize()}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            window.resize(size);
            mainWindowLayoutSettle();
            // The resize may be applied later than the call. Stopping here keeps the sections from
            // being measured at the wrong size.
            ASSERT_TRUE(testsupport::waitUntil([&] { return window.size() == size; }));
            for (const AppSection section : allCases<AppSection>()) {
                SCOPED_TRACE(rawValue(section).toStdString());
                AppPreferences::shared().setSelectedSection(section);
                mainWindowLayoutSettle();
                // Fetched again after each section change, since the window may show a different
                // widget.
                QWidget* screen = window.currentScreen();
                ASSERT_NE(screen, nullptr);
                // The environment screen has a pane for each target, so checking it once would
                // cover only the target selected at the time.
                if (auto* environmentScreen = qobject_cast<EnvironmentScreen*>(screen)) {
                    for (const EnvironmentTarget target : allCases<EnvironmentTarget>()) {
                        environmentScreen->selectTarget(target);
                        mainWindowLayoutSettle();
                        EXPECT_EQ(mainWindowLayoutSidewaysProblems(*screen), QStringList()) << rawValue(target).toStdString();
                    }
                } else {
                    EXPECT_EQ(mainWindowLayoutSidewaysProblems(*screen), QStringList());
                }
            }
        }
    }
}

// The Web list's fixed columns fill the environment group's usual width: in a wide window the
// group takes the whole width, so that the build commands read as text; at the default size the
// window keeps its least width and the column its tooltip.
TEST_F(MainWindowLayoutTest, AWideWindowGivesTheWebListsBuildCommandsAReadableWidth)
{
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
        SCOPED_TRACE(rawValue(language).toStdString());
        AppPreferences::shared().setLanguage(language);
        AppPreferences::shared().setSelectedSection(AppSection::environment);
        MainWindow window(*environment);
        // Taken before the window is shown or widened, and compared with the hint after the last
        // width.
        const int leastWidth = window.minimumSizeHint().width();
        ASSERT_TRUE(testsupport::showAndWait(&window));
        auto* screen = qobject_cast<EnvironmentScreen*>(window.currentScreen());
        ASSERT_NE(screen, nullptr);
        screen->selectTarget(EnvironmentTarget::web);
        for (const int width : {1080, 1440, 2880}) {
            SCOPED_TRACE(width);
            window.resize(width, 720);
            mainWindowLayoutSettle();
            auto* tab = qobject_cast<ProjectTab*>(screen->pane());
            ASSERT_NE(tab, nullptr);
            // The saved web project gives exactly one row, which may appear after the resize has
            // settled. Without this wait, first() below could be called on an empty list.
            ASSERT_TRUE(testsupport::waitUntil([&] { return window.width() == width && tab->rows().size() == 1; }));
            // The row's arrival can itself post layout work, so the widths are read only after
            // another settle.
            mainWindowLayoutSettle();
            const ElidedLabel* commands = tab->rows().first()->cells().last();
            const QLabel* title = tab->list()->findChild<ProjectListHeader*>()->titles().last();
            // The header and the rows are separate widgets, so equal widths show that the last
            // column lines up with its title.
            EXPECT_EQ(title->width(), commands->width());
            // At 1080 the column is still below the readable width, so the tooltip has to carry
            // the command text. At 1440 and 2880 the column itself must be wide enough.
            if (width == 1080) {
                EXPECT_LT(commands->width(), ProjectListMetrics::flexibleReadableWidth);
                EXPECT_TRUE(commands->toolTip().contains(QStringLiteral("vite build")));
            } else {
                EXPECT_GE(commands->width(), ProjectListMetrics::flexibleReadableWidth);
                // Past its usual width the group takes the whole row, and the build commands all
                // of what is left in it.
                const QWidget* group = testsupport::findByName<QWidget>(screen, QStringLiteral("environment.group"));
                // The group fills its parent except for 32 pixels on each side: a parent 1200 wide
                // gives a group of 1136.
                EXPECT_EQ(group->width(), group->parentWidget()->width() - 2 * 32);
            }
            EXPECT_EQ(mainWindowLayoutSidewaysProblems(*screen), QStringList());
            // To be looked at, with the screenshot tests' other files.
            if (qEnvironmentVariable("OSTREL_SCREENSHOTS") == QLatin1String("all")) {
                // Saving does not create folders, so the folder is made first; mkpath also
                // succeeds when it already exists.
                QDir().mkpath(testsupport::screenshotFolder());
                // Language and width are both in the name, as in
                // mainwindow.environment.web.zh-Hans.1440.png, so the six images do not overwrite
                // each other.
                const QString file = QStringLiteral("mainwindow.environment.web.%1.%2.png")
                                         .arg(language == AppLanguage::english ? QStringLiteral("en") : QStringLiteral("zh-Hans"))
                                         .arg(width);
                EXPECT_TRUE(window.grab().save(QDir(testsupport::screenshotFolder()).filePath(file), "PNG"));
            }
        }
        // The group grows only with room to spare: the window's least width stays.
        EXPECT_EQ(window.minimumSizeHint().width(), leastWidth);
    }
}

} // namespace
