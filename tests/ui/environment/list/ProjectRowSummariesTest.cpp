/*
 * Checks the texts that sum up a project in its list row: destinations, modules, build commands
 * and the package manager label. The tests build plain project values, pass them to the summary
 * functions and compare the whole string, so order, separators and the text for an empty project
 * are all fixed. The language is a shared preference that the last test changes, which is why the
 * fixture builds on clean preferences.
 */
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "environments/android/AndroidProject.h"
#include "environments/web/WebProject.h"
#include "environments/xcode/MacProject.h"
#include "environments/xcode/XcodeDestination.h"
#include "support/CleanPreferencesTest.h"
#include "ui/environment/list/ProjectRowSummaries.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

class ProjectRowSummariesTest : public CleanPreferencesTest {};

// Makes one scheme for each inner list, so {{}, {"Mac"}} gives Scheme1 with no destinations and
// Scheme2 with one. The id is derived from the name, so a name repeated in two schemes is the same
// destination in both.
MacProject projectRowSummariesMacProject(const QList<QStringList>& destinationNamesPerScheme)
{
    MacProject project;
    int index = 0;
    for (const QStringList& names : destinationNamesPerScheme) {
        XcodeScheme scheme{QStringLiteral("Scheme%1").arg(++index), {}};
        for (const QString& name : names)
            scheme.destinations.append(XcodeDestination{QStringLiteral("family-") + name.toLower(), QStringLiteral("iOS"), name, std::nullopt});
        project.schemes.append(scheme);
    }
    return project;
}

// Names from all schemes are merged, freed of repeats and sorted by code point. Upper case
// therefore comes first: "Mac" stands before "iPad", and "iOS" before "iPad" because O sorts
// before P. In UTF-16 the character U+1F4F1 starts with the unit D83D, which is below FF21, so a
// plain comparison of units would reverse the last case.
TEST_F(ProjectRowSummariesTest, DestinationsAreDistinctNamesInCodePointOrder)
{
    const QString none = localizedString(QStringLiteral("No destinations found"));
    struct Case {
        const char* name;
        QList<QStringList> schemes;
        QString expected;
    };
    const QList<Case> cases{
        {"no schemes", {}, none},
        {"schemes without destinations", {{}, {}}, none},
        {"repeats over two schemes, upper case first", {{"iPhone", "Mac"}, {"iPhone", "Apple TV", "iPad"}},
         QStringLiteral("Apple TV \u00B7 Mac \u00B7 iPad \u00B7 iPhone")},
        {"all ten families", {XcodeDestination::familyOrder()},
         QStringLiteral("Apple TV \u00B7 Apple Vision \u00B7 Apple Watch \u00B7 Mac \u00B7 iOS \u00B7 iPad \u00B7 iPhone \u00B7 "
                        "tvOS \u00B7 visionOS \u00B7 watchOS")},
        {"one name", {{}, {"Mac"}}, QStringLiteral("Mac")},
        // Ordered by code point, not by UTF-16 unit: U+1F4F1 sorts after U+FF21.
        {"beyond the basic plane", {{QString::fromUtf8("\xF0\x9F\x93\xB1"), QString::fromUtf8("\xEF\xBC\xA1")}},
         QString::fromUtf8("\xEF\xBC\xA1 \xC2\xB7 \xF0\x9F\x93\xB1")},
    };
    for (const Case& test : cases)
        EXPECT_EQ(destinationSummary(projectRowSummariesMacProject(test.schemes)), test.expected) << test.name;
}

// Unlike destinations, modules are neither sorted nor freed of repeats, so ":lib" may appear
// twice. Each module carries a build task here, and none of the expected texts shows it.
TEST_F(ProjectRowSummariesTest, ModulesKeepTheirStoredOrderAndRepeats)
{
    struct Case {
        const char* name;
        QStringList modules;
        QString expected;
    };
    const QList<Case> cases{
        {"none", {}, QStringLiteral("No modules found")},
        {"repeats kept as stored", {":lib", ":app", ":lib"}, QStringLiteral(":lib \u00B7 :app \u00B7 :lib")},
        {"not sorted", {":z", ":feature:login", ":A"}, QStringLiteral(":z \u00B7 :feature:login \u00B7 :A")},
    };
    for (const Case& test : cases) {
        AndroidProject project;
        for (const QString& name : test.modules)
            project.modules.append(AndroidBuildModule{name, {QStringLiteral("assembleDebug")}});
        EXPECT_EQ(moduleSummary(project), test.expected) << test.name;
    }
}

// Only build scripts are listed, as name and command in stored order. "web:build" and
// "Generate:docs" count, the latter despite its capital, while "generate-x" and "dev" do not. A
// project whose scripts are all left out reads the same as one without scripts.
TEST_F(ProjectRowSummariesTest, BuildCommandsAreTheBuildScriptsInStoredOrder)
{
    struct Case {
        const char* name;
        QList<WebProjectScript> scripts;
        QString expected;
    };
    const QString none = localizedString(QStringLiteral("No build commands found"));
    const QList<Case> cases{
        {"no scripts", {}, none},
        {"no build script among them", {{"dev", "vite"}, {"generate-x", "x"}, {"test", "vitest"}}, none},
        {"dev left out", {{"build", "vite build"}, {"dev", "vite"}, {"build:prod", "vite build --mode production"}},
         QStringLiteral("build: vite build \u00B7 build:prod: vite build --mode production")},
        {"generate-x left out, order kept",
         {{"export", "next export"}, {"generate-x", "gen"}, {"web:build", "tsc"}, {"Generate:docs", "typedoc"}},
         QStringLiteral("export: next export \u00B7 web:build: tsc \u00B7 Generate:docs: typedoc")},
    };
    for (const Case& test : cases) {
        WebProject project;
        project.scripts = test.scripts;
        EXPECT_EQ(buildCommandSummary(project), test.expected) << test.name;
    }
}

// In Chinese the destination and command texts change, while the module text and the package
// manager labels stay as they are.
TEST_F(ProjectRowSummariesTest, OnlyTheLookedUpEmptyTextsFollowTheLanguage)
{
    AppPreferences::shared().setLanguage(AppLanguage::english);
    EXPECT_EQ(destinationSummary(MacProject{}), QStringLiteral("No destinations found"));
    EXPECT_EQ(buildCommandSummary(WebProject{}), QStringLiteral("No build commands found"));

    AppPreferences::shared().setLanguage(AppLanguage::simplifiedChinese);
    const QLocale chinese = appLocale();
    EXPECT_EQ(destinationSummary(MacProject{}), localizedString(QStringLiteral("No destinations found"), chinese));
    // The comparison above would also hold if the look-up just returned the English text. This one
    // makes sure that a translation really exists.
    EXPECT_NE(destinationSummary(MacProject{}), QStringLiteral("No destinations found"));
    EXPECT_EQ(buildCommandSummary(WebProject{}), localizedString(QStringLiteral("No build commands found"), chinese));
    EXPECT_NE(buildCommandSummary(WebProject{}), QStringLiteral("No build commands found"));
    EXPECT_EQ(moduleSummary(AndroidProject{}), QStringLiteral("No modules found"));
    const QStringList labels{packageManagerLabel(WebPackageManager::npm), packageManagerLabel(WebPackageManager::pnpm),
                             packageManagerLabel(WebPackageManager::yarn), packageManagerLabel(WebPackageManager::bun),
                             packageManagerLabel(WebPackageManager::unknown)};
    EXPECT_EQ(labels, (QStringList{"npm", "pnpm", "yarn", "bun", "Unknown"}));
    // None of the look-ups may have been recorded as a missing key.
    EXPECT_TRUE(missingStringKeys().isEmpty());
}

} // namespace
