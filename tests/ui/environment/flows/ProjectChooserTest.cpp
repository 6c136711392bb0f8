/*
 * Clicks the add and scan buttons of the project tabs and checks both what the folder chooser is
 * asked for and what the answer sets off. A click runs through the tab's flow to a counting
 * chooser, which records the request, hands the answer back and only then raises its count. The
 * tests therefore wait for that count before they look at the view models or at open dialogs,
 * which also gives them a moment at which "nothing happened" can be checked. One test covers the
 * wording of the request across languages, the other which folders the Xcode add accepts.
 */
#include "ui/environment/flows/ProjectFlowTestSupport.h"

#include "core/text/Localisation.h"
#include "ui/environment/flows/ProjectChooser.h"
#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/list/ProjectTabFor.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace project_chooser_test {

using projectflowtest::CountingChooser;
using projectflowtest::ScriptedTabs;

class ProjectChoosers : public CleanPreferencesTest {};

// One chooser of the six: which tab and button, and the texts its table gives (English keys).
struct ProjectChooserCase {
    // Goes only into failure messages.
    const char* name;
    EnvironmentTarget kind;
    bool scan;
    // The English text serves twice: as the expected wording in English and as the key for looking
    // up the Chinese one.
    const char* title;
    const char* message;
};

// The first test walks these rows once per language round, so a new row also changes the total of
// requests it expects at its end.
const ProjectChooserCase projectChooserCases[] = {
    {"xcode add", EnvironmentTarget::xcode, false, "Select Xcode Project", "Please select an .xcodeproj project file."},
    {"xcode scan", EnvironmentTarget::xcode, true, "Select Project Directory", "Please select the project directory."},
    {"android add", EnvironmentTarget::android, false, "Select Android Project Root",
     "Please select an Android project root directory."},
    {"android scan", EnvironmentTarget::android, true, "Select Android Project Directory",
     "Please select a directory to scan for Android projects."},
    {"web add", EnvironmentTarget::web, false, "Select Web Project Root",
     "Please select a Web project root directory containing package.json."},
    {"web scan", EnvironmentTarget::web, true, "Select Web Project Directory",
     "Please select a directory to scan for Web projects."},
};

// Nothing of an add or a scan has happened on any tab.
void expectProjectChooserLeftNothing(const ScriptedTabs& tabs, const char* name)
{
    EXPECT_TRUE(tabs.xcode.batchCandidates().isEmpty()) << name;
    EXPECT_TRUE(tabs.android.batchCandidates().isEmpty()) << name;
    EXPECT_TRUE(tabs.web.batchCandidates().isEmpty()) << name;
    EXPECT_FALSE(tabs.xcode.batchSourceURL().has_value()) << name;
    // A failure here names the chooser case but not which of the flags was raised.
    for (const bool raised : {tabs.xcode.isPresentingBatchSelection(), tabs.xcode.isShowingImportError(),
                              tabs.xcode.isShowingDuplicateProjectAlert(), tabs.android.isPresentingBatchSelection(),
                              tabs.android.isShowingImportError(), tabs.android.isShowingDuplicateProjectAlert(),
                              tabs.web.isPresentingBatchSelection(), tabs.web.isShowingImportError(),
                              tabs.web.isShowingDuplicateProjectAlert()})
        EXPECT_FALSE(raised) << name;
    // Idle view models show that the cancel left no scan or import running.
    EXPECT_TRUE(tabs.xcode.activity().isIdle()) << name;
    EXPECT_TRUE(tabs.android.activity().isIdle()) << name;
    EXPECT_TRUE(tabs.web.activity().isIdle()) << name;
}

TEST_F(ProjectChoosers, EachChooserOffersOneFolderWithItsTabsTextsInTheLanguageOfThatMomentAndACancelStartsNothing)
{
    // Declared before the tabs, which are built on references to these view models: locals go in
    // reverse order, so the widgets are destroyed first.
    ScriptedTabs tabs;
    // The three tabs share one chooser, so its count and its list of requests run on across tabs
    // and languages.
    auto chooser = std::make_shared<CountingChooser>();
    auto xcodeTab = projectflowtest::shownTab<MacProjectTabKind>(tabs.xcode, {}, chooser);
    auto androidTab = projectflowtest::shownTab<AndroidProjectTabKind>(tabs.android, {}, chooser);
    auto webTab = projectflowtest::shownTab<WebProjectTabKind>(tabs.web, {}, chooser);
    // The tabs have different types, so the lookup returns their common base; the default branch
    // stands for Xcode.
    const auto tabOf = [&](EnvironmentTarget kind) -> ProjectTab* {
        switch (kind) {
        case EnvironmentTarget::android:
            return androidTab.get();
        case EnvironmentTarget::web:
            return webTab.get();
        default:
            return xcodeTab.get();
        }
    };
    // Passed explicitly to the lookups below, so that the expected Chinese texts do not depend on
    // the language setting under test.
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);

    // English, then Chinese, then English again: each chooser reads the language when it opens.
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese, AppLanguage::english}) {
        // The tabs are not rebuilt after the switch, so a text fixed when a tab was made would
        // fail in the second round.
        projectflowtest::useLanguage(language);
        for (const ProjectChooserCase& c : projectChooserCases) {
            ProjectTab* tab = tabOf(c.kind);
            // The count is never reset: the first click of the second round starts from 6 and
            // waits for 7.
            const int before = chooser->delivered;
            testsupport::click(c.scan ? tab->scanButton() : tab->addButton());
            // An assertion, because last() below needs at least one recorded request.
            ASSERT_TRUE(testsupport::waitUntil([&] { return chooser->delivered == before + 1; })) << c.name;
            EXPECT_EQ(chooser->script.parents.last(), tab) << c.name;

            // Compared below as one value, so the folder-only flags are checked together with the
            // texts.
            FolderChooserOptions expected;
            expected.choosesFiles = false;
            expected.choosesFolders = true;
            expected.canCreateFolders = false;
            expected.showsHiddenFiles = false;
            if (language == AppLanguage::english) {
                expected.title = QLatin1String(c.title);
                expected.message = QLatin1String(c.message);
                expected.prompt = QStringLiteral("Select");
            } else {
                expected.title = localizedString(QLatin1String(c.title), chinese);
                expected.message = localizedString(QLatin1String(c.message), chinese);
                expected.prompt = localizedString(QStringLiteral("Select"), chinese);
                // If a lookup merely gave back its English key on both sides, the comparison below
                // would still pass; these checks catch a missing translation.
                EXPECT_NE(expected.title, QLatin1String(c.title)) << c.name << ": no Chinese title";
                EXPECT_NE(expected.message, QLatin1String(c.message)) << c.name << ": no Chinese message";
                EXPECT_NE(expected.prompt, QStringLiteral("Select"));
            }
            EXPECT_EQ(chooser->script.requests.last(), expected) << c.name;
            expectProjectChooserLeftNothing(tabs, c.name);
            // The casts give the list one element type, as the three tab classes differ.
            for (ProjectTab* shown : {static_cast<ProjectTab*>(xcodeTab.get()), static_cast<ProjectTab*>(androidTab.get()),
                                      static_cast<ProjectTab*>(webTab.get())})
                EXPECT_TRUE(projectflowtest::openDialogs(*shown).isEmpty()) << c.name;
        }
    }
    // Three language rounds of six choosers make 18, so no click opened a second chooser.
    EXPECT_EQ(chooser->script.requests.size(), 18);
}

TEST_F(ProjectChoosers, TheXcodeAddTakesOnlyFoldersWhoseExtensionIsXcodeprojInAnyCase)
{
    struct Case {
        const char* chosen;
        bool accepted;
    };
    // Only the last extension counts: "Foo.xcodeproj.zip" ends in zip, and plain "xcodeproj" has
    // no dot before it. The test creates none of these paths, so acceptance needs nothing on disk.
    const Case cases[] = {
        {"/work/App/Foo.xcodeproj", true},
        {"/work/App/Foo.XCODEPROJ", true},
        {"/work/App/Foo.XcodeProj/", true},
        {"/work/App/Foo", false},
        {"/work/App/Foo.xcodeproj.zip", false},
        {"/work/App/xcodeproj", false},
        {"/work/App/Foo.xcworkspace", false},
    };
    for (const Case& c : cases) {
        const QString chosen = QLatin1String(c.chosen);
        EXPECT_EQ(acceptedXcodeProject(chosen).has_value(), c.accepted) << c.chosen;
        // cleanPath drops the trailing slash but keeps the case: "/work/App/Foo.XcodeProj/"
        // becomes "/work/App/Foo.XcodeProj", the form expected in the candidate and the source.
        const QString bundle = QDir::cleanPath(chosen);

        // Through the tab's button: an accepted folder is offered at once, the other dropped
        // without a word.
        ScriptedTabs tabs;
        // Fresh view models and a fresh chooser for each case keep an earlier batch out of the
        // checks and let the wait below look for a count of exactly 1.
        auto chooser = std::make_shared<CountingChooser>();
        chooser->script.answers.push_back(chosen);
        auto tab = projectflowtest::shownTab<MacProjectTabKind>(tabs.xcode, {}, chooser);
        testsupport::click(tab->addButton());
        // For a refused folder the delivered answer is the only thing to wait for.
        ASSERT_TRUE(testsupport::waitUntil([&] { return chooser->delivered == 1; })) << c.chosen;
        EXPECT_EQ(tabs.xcode.isPresentingBatchSelection(), c.accepted) << c.chosen;
        EXPECT_FALSE(tabs.xcode.isShowingImportError()) << c.chosen;
        EXPECT_FALSE(tabs.xcode.isShowingDuplicateProjectAlert()) << c.chosen;
        if (c.accepted) {
            // Stops the test before front() is called on an empty list.
            ASSERT_EQ(tabs.xcode.batchCandidates().size(), 1) << c.chosen;
            EXPECT_EQ(tabs.xcode.batchCandidates().front().projectURL, bundle);
            EXPECT_EQ(tabs.xcode.batchSourceURL(), std::optional<QString>(bundle));
            // The cast gives null both when no sheet is open and when it is of another class.
            EXPECT_NE(qobject_cast<BatchProjectAssociationSheet*>(tab->batchSheet()), nullptr) << c.chosen;
        } else {
            EXPECT_TRUE(tabs.xcode.batchCandidates().isEmpty()) << c.chosen;
            EXPECT_FALSE(tabs.xcode.batchSourceURL().has_value()) << c.chosen;
            EXPECT_TRUE(projectflowtest::openDialogs(*tab).isEmpty()) << c.chosen;
        }
    }
}

} // namespace project_chooser_test
