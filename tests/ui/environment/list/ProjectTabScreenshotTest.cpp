/*
 * Takes screenshots of the project tabs, the edit sheet and the whole environment screen, filled
 * with data that strains the layout. takeScreenshots gets a name and a function that builds the
 * widget, and returns a list of problems. An empty list means success, so comparing with an empty
 * QStringList makes a failure print what went wrong. The builders refer to fixtures and
 * repositories that are filled beforehand and must live until the call returns.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "ui/MainWindow.h"
#include "ui/environment/sheets/CodexProjectEditSheet.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/environment/list/ProjectTabFor.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"
#include "support/TestAgentRoot.h"
#include "ui/environment/list/ProjectTabTestSupport.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {


// Clean preferences keep settings from one test out of the pictures of another, as the last test
// here changes the selected section.
class ProjectTabScreenshotTest : public CleanPreferencesTest {};

// The tab inset as the environment screen insets it.
template <class Kind>
std::unique_ptr<QWidget> projectTabScreenshotFrame(projecttabtest::TabFixture<Kind>& fixture, const QList<CodexProject>& codexProjects)
{
    auto frame = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(24, 24, 24, 24);
    // The tab is released from its unique_ptr because the layout makes it a child of the frame,
    // which then deletes it.
    layout->addWidget(fixture.makeTab(codexProjects).release());
    frame->resize(880, 420);
    return frame;
}

// Collects the problems of both pictures instead of stopping at the first. The name becomes part
// of the picture names, so "web" gives environment-web-empty and environment-web-projects.
template <class Kind>
QStringList projectTabScreenshots(const QString& name, projecttabtest::TabFixture<Kind>& fixture)
{
    QStringList problems;
    // Empty first, then with the fixture's projects.
    projecttabtest::TabFixture<Kind> empty;
    problems << testsupport::takeScreenshots(QStringLiteral("environment-%1-empty").arg(name),
                                             [&] { return projectTabScreenshotFrame(empty, {}); });
    problems << testsupport::takeScreenshots(QStringLiteral("environment-%1-projects").arg(name),
                                             [&] { return projectTabScreenshotFrame(fixture, {}); });
    return problems;
}

// Each tab gets one project that is too long for its columns and at least one short one, so elided
// and plain rows appear in the same picture.
TEST_F(ProjectTabScreenshotTest, EachTabEmptyAndWithProjects)
{
    projecttabtest::TabFixture<MacProjectTabKind> mac;
    // Two schemes with five different destinations between them make a long summary next to a long
    // bundle name and a long association.
    mac.repository->save(
        ScannedXcodeProject{QStringLiteral("/work/ios/ACompanionAppWithAVeryLongBundleNameForTesting.xcodeproj"),
                            {XcodeScheme{QStringLiteral("App"),
                                         {XcodeDestination{"family-iphone", "iOS", "iPhone", std::nullopt},
                                          XcodeDestination{"family-ipad", "iOS", "iPad", std::nullopt},
                                          XcodeDestination{"family-mac", "macOS", "Mac", std::nullopt}}},
                             XcodeScheme{QStringLiteral("Widgets"),
                                         {XcodeDestination{"family-apple-watch", "watchOS", "Apple Watch", std::nullopt},
                                          XcodeDestination{"family-apple-tv", "tvOS", "Apple TV", std::nullopt}}}}},
        QStringLiteral("a-codex-project-with-a-long-name"), std::nullopt);
    // The opposite extreme: no schemes and an empty association name, so the row has to show its
    // texts for missing data.
    mac.repository->save(ScannedXcodeProject{QStringLiteral("/work/ios/Bare.xcodeproj"), {}}, QString(), std::nullopt);
    mac.seed(QStringLiteral("/work/ios/Shop.xcodeproj"), QStringLiteral("shop"));

    projecttabtest::TabFixture<AndroidProjectTabKind> android;
    // Six modules are joined into one cell, beside a folder name that is long as well.
    android.repository->save(
        ScannedAndroidProject{QStringLiteral("/work/android/a-very-long-android-project-folder-name"),
                              {AndroidBuildModule{":app", {}}, AndroidBuildModule{":feature:login", {}},
                               AndroidBuildModule{":feature:checkout", {}}, AndroidBuildModule{":core:network", {}},
                               AndroidBuildModule{":core:database", {}}, AndroidBuildModule{":lib", {}}}},
        QStringLiteral("shop"));
    android.seed(QStringLiteral("/work/android/wallet"), QStringLiteral("wallet"));

    projecttabtest::TabFixture<WebProjectTabKind> web;
    // An unknown package manager brings up the fallback label, and the two build commands overfill
    // their cell. The dev script is not a build command and stays out of the summary.
    web.repository->save(
        ScannedWebProject{QStringLiteral("/work/web/a-marketing-site-with-a-long-folder-name"), WebPackageManager::unknown,
                          {WebProjectScript{"build", "vite build"}, WebProjectScript{"dev", "vite"},
                           WebProjectScript{"build:prod", "vite build --mode production --outDir dist/production"}}},
        QStringLiteral("a-codex-project-with-a-long-name"));
    // Its only script is dev, so this row shows the text for a project without build commands.
    web.repository->save(ScannedWebProject{QStringLiteral("/work/web/docs"), WebPackageManager::npm,
                                           {WebProjectScript{"dev", "vitepress dev"}}},
                         QStringLiteral("docs"));
    web.seed(QStringLiteral("/work/web/shop"), QStringLiteral("shop"));

    EXPECT_EQ(projectTabScreenshots(QStringLiteral("xcode"), mac), QStringList());
    EXPECT_EQ(projectTabScreenshots(QStringLiteral("android"), android), QStringList());
    EXPECT_EQ(projectTabScreenshots(QStringLiteral("web"), web), QStringList());
}

// Pictures the sheet once with two projects to choose from and once with none. The current
// association is "shop" both times, so in the second picture it names a project that is not on
// offer.
TEST_F(ProjectTabScreenshotTest, TheEditSheetWithAndWithoutCodexProjects)
{
    CodexProject shop;
    shop.id = QUuid::createUuid();
    shop.name = QStringLiteral("shop");
    CodexProject blog;
    blog.id = QUuid::createUuid();
    blog.name = QStringLiteral("blog");
    // Longer than two lines at this width: cut in its middle.
    const QString path = QStringLiteral("/Users/someone/Developer/clients/a-rather-long-client-name/mobile/"
                                        "applications/companion/platforms/apple/ios/workspace/projects/"
                                        "ACompanionAppWithAVeryLongBundleNameForTesting.xcodeproj");
    // Returns a builder that runs only later, inside takeScreenshots. The inner function copies
    // what it uses, because the projects parameter is gone once the outer one has returned.
    const auto build = [&](QList<CodexProject> projects) {
        return [=]() -> std::unique_ptr<QWidget> {
            return std::make_unique<CodexProjectEditSheet>(QStringLiteral("ACompanionApp.xcodeproj"), path, projects,
                                                           QStringLiteral("shop"), [](const CodexProject&) {});
        };
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("environment-edit-sheet"), build({blog, shop})), QStringList());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("environment-edit-sheet-empty"), build({})), QStringList());
}

// Shows the tabs in the real main window, over an environment whose repositories are filled before
// any window exists. The agent root is declared before the environment, so it is destroyed after
// it.
TEST_F(ProjectTabScreenshotTest, TheTabsInsideTheEnvironmentScreen)
{
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    environment->webProjectRepository->save(
        ScannedWebProject{QStringLiteral("/work/web/a-marketing-site-with-a-long-folder-name"), WebPackageManager::pnpm,
                          {WebProjectScript{"build", "vite build"}, WebProjectScript{"build:prod", "vite build --mode production"}}},
        QStringLiteral("marketing"));
    environment->webProjectRepository->save(ScannedWebProject{QStringLiteral("/work/web/docs"), WebPackageManager::npm, {}},
                                            QStringLiteral("docs"));
    environment->androidProjectRepository->save(
        ScannedAndroidProject{QStringLiteral("/work/android/wallet"),
                              {AndroidBuildModule{":app", {}}, AndroidBuildModule{":feature:login", {}}}},
        QStringLiteral("wallet"));
    // Gives a builder for a window on the chosen tab. Target and size are copied because they are
    // parameters that end with the outer call, while the environment is used by reference and
    // lives to the end of the test.
    const auto windowOn = [&](EnvironmentTarget target, QSize size = QSize(1100, 640)) {
        return [&, target, size]() -> std::unique_ptr<QWidget> {
            // The section is set before the window is built, so that its current screen is the
            // environment screen. With another screen the cast below would give null and
            // selectTarget would be called on it.
            AppPreferences::shared().setSelectedSection(AppSection::environment);
            auto window = std::make_unique<MainWindow>(*environment);
            window->resize(size);
            qobject_cast<EnvironmentScreen*>(window->currentScreen())->selectTarget(target);
            return window;
        };
    };
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("environment-screen-web"), windowOn(EnvironmentTarget::web)),
              QStringList());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("environment-screen-android"),
                                           windowOn(EnvironmentTarget::android)),
              QStringList());
    // This test saves no Xcode project, unlike for the other two targets.
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("environment-screen-xcode"), windowOn(EnvironmentTarget::xcode)),
              QStringList());
    // At the window's default size, and wide, where the group grows past its usual width and its
    // last column takes the rest.
    for (const QSize size : {QSize(1080, 720), QSize(1440, 720)}) {
        // The width goes into the name, giving environment-screen-web-1080 and
        // environment-screen-web-1440. Both differ from the picture taken above at the builder's
        // own default of 1100 by 640.
        const QString name = QStringLiteral("environment-screen-web-%1").arg(size.width());
        EXPECT_EQ(testsupport::takeScreenshots(name, windowOn(EnvironmentTarget::web, size)), QStringList()) << qPrintable(name);
    }
}

} // namespace
