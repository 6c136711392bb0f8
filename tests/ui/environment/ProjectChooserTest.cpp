/*
 * Presses the add and scan entry points of the Xcode, Android and Web tabs with a scripted folder
 * chooser, and checks both the request the chooser gets and what its answer leaves on the view
 * models. The first test goes through a table of choosers in three language rounds with no answer
 * scripted, so each press ends as a cancel. The second scripts paths for the Xcode add and
 * compares the tab's state with acceptedXcodeProject. After a press, a test waits for the
 * chooser's delivered count to rise before it looks at the outcome.
 */
#include "ui/environment/ProjectFlowTestSupport.h"

#include "core/text/Localisation.h"
#include "ui/environment/ProjectChooser.h"
#include "ui/environment/ProjectImportFlows.h"

#include "support/CleanPreferencesTest.h"
#include "support/TestSupport.h"

#include <QLocale>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace project_chooser_test {

using projectflowtest::CountingChooser;
using projectflowtest::ScriptedTabs;

// Adds nothing to its base but a suite name.
class ProjectChoosers : public CleanPreferencesTest {};

// One chooser of the six: which tab and button, the texts its table gives (English keys), and
// how the tab's button starts it.
struct ProjectChooserCase {
    // Only labels failures; no check depends on it.
    const char* name;
    // Serves twice: as the expected text in the English rounds and as the key handed to
    // localizedString in the Chinese round. The message works the same way.
    const char* title;
    const char* message;
    // Gets all three tabs so that one signature fits the whole table; each lambda picks the tab it
    // needs.
    std::function<void(QWidget*, FolderChooser&, ScriptedTabs&)> press;
};

// The first test asserts a total of 18 requests, which is these six entries times three language
// rounds. A new entry must raise that total.
const ProjectChooserCase projectChooserCases[] = {
    {"xcode add", "Select Xcode Project", "Please select an .xcodeproj project file.",
     [](QWidget* parent, FolderChooser& chooser, ScriptedTabs& tabs) { addProjectThroughChooser(parent, chooser, tabs.xcode); }},
    {"xcode scan", "Select Project Directory", "Please select the project directory.",
     [](QWidget* parent, FolderChooser& chooser, ScriptedTabs& tabs) { scanProjectsThroughChooser(parent, chooser, tabs.xcode); }},
    {"android add", "Select Android Project Root", "Please select an Android project root directory.",
     [](QWidget* parent, FolderChooser& chooser, ScriptedTabs& tabs) { addProjectThroughChooser(parent, chooser, tabs.android); }},
    {"android scan", "Select Android Project Directory", "Please select a directory to scan for Android projects.",
     [](QWidget* parent, FolderChooser& chooser, ScriptedTabs& tabs) { scanProjectsThroughChooser(parent, chooser, tabs.android); }},
    {"web add", "Select Web Project Root", "Please select a Web project root directory containing package.json.",
     [](QWidget* parent, FolderChooser& chooser, ScriptedTabs& tabs) { addProjectThroughChooser(parent, chooser, tabs.web); }},
    {"web scan", "Select Web Project Directory", "Please select a directory to scan for Web projects.",
     [](QWidget* parent, FolderChooser& chooser, ScriptedTabs& tabs) { scanProjectsThroughChooser(parent, chooser, tabs.web); }},
};

// Nothing of an add or a scan has happened on any tab.
void expectProjectChooserLeftNothing(const ScriptedTabs& tabs, const char* name)
{
    EXPECT_TRUE(tabs.xcode.batchCandidates().isEmpty()) << name;
    EXPECT_TRUE(tabs.android.batchCandidates().isEmpty()) << name;
    EXPECT_TRUE(tabs.web.batchCandidates().isEmpty()) << name;
    // Of the three tabs, only Xcode is asked for a source folder here.
    EXPECT_FALSE(tabs.xcode.batchSourceURL().has_value()) << name;
    // One loop covers the nine flags, so a failure names the chooser that was pressed but not the
    // flag that was up.
    for (const bool raised : {tabs.xcode.isPresentingBatchSelection(), tabs.xcode.isShowingImportError(),
                              tabs.xcode.isShowingDuplicateProjectAlert(), tabs.android.isPresentingBatchSelection(),
                              tabs.android.isShowingImportError(), tabs.android.isShowingDuplicateProjectAlert(),
                              tabs.web.isPresentingBatchSelection(), tabs.web.isShowingImportError(),
                              tabs.web.isShowingDuplicateProjectAlert()})
        EXPECT_FALSE(raised) << name;
    // A scan still under way could leave the lists empty and the flags down, so the tabs must also
    // be idle.
    EXPECT_TRUE(tabs.xcode.activity().isIdle()) << name;
    EXPECT_TRUE(tabs.android.activity().isIdle()) << name;
    EXPECT_TRUE(tabs.web.activity().isIdle()) << name;
}

TEST_F(ProjectChoosers, EachChooserOffersOneFolderWithItsTabsTextsInTheLanguageOfThatMomentAndACancelStartsNothing)
{
    // The same tabs serve every press of the test, so anything an early press leaves behind also
    // fails the checks of the later ones.
    ScriptedTabs tabs;
    QWidget tab;
    CountingChooser chooser;
    // Passed explicitly to localizedString, so the expected Chinese texts do not depend on the
    // language in force.
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);

    // English, then Chinese, then English again: each chooser reads the language when it opens.
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese, AppLanguage::english}) {
        projectflowtest::useLanguage(language);
        for (const ProjectChooserCase& c : projectChooserCases) {
            // The delivered count runs on over the whole test, so the wait is relative: the second
            // chooser of the first round starts at 1 and waits for 2.
            const int before = chooser.delivered;
            c.press(&tab, chooser, tabs);
            ASSERT_TRUE(testsupport::waitUntil([&] { return chooser.delivered == before + 1; })) << c.name;
            // Calling last() on an empty list is invalid, so this has to stop the test first.
            ASSERT_FALSE(chooser.script.requests.isEmpty());
            EXPECT_EQ(chooser.script.parents.last(), &tab) << c.name;

            // Built anew for each press and compared as a whole below, so a differing field fails
            // the check even if the texts are right.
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
                // Without these checks a missing translation could go unnoticed: if the lookup
                // gave back its English key, the expected and the shown text would be the same
                // English and still match.
                EXPECT_NE(expected.title, QLatin1String(c.title)) << c.name << ": no Chinese title";
                EXPECT_NE(expected.message, QLatin1String(c.message)) << c.name << ": no Chinese message";
                EXPECT_NE(expected.prompt, QStringLiteral("Select"));
            }
            EXPECT_EQ(chooser.script.requests.last(), expected) << c.name;
            expectProjectChooserLeftNothing(tabs, c.name);
        }
    }
    // Six choosers in three rounds make 18, so no press opened a second chooser.
    EXPECT_EQ(chooser.script.requests.size(), 18);
    EXPECT_TRUE(projectflowtest::openDialogs(tab).isEmpty());
}

TEST_F(ProjectChoosers, TheXcodeAddTakesOnlyFoldersWhoseExtensionIsXcodeprojInAnyCase)
{
    struct Case {
        const char* chosen;
        bool accepted;
    };
    // The last extension decides, whatever its case: "Foo.xcodeproj.zip" ends in zip, and a folder
    // named just "xcodeproj" has no extension at all. A trailing slash does not hide the
    // extension.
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

        // Through the tab's button: an accepted folder is offered at once, the other dropped
        // without a word.
        ScriptedTabs tabs;
        // Tabs, widget and chooser are new for each path, so the delivered count starts at 0 and
        // nothing offered for one path can be taken for the result of the next.
        QWidget tab;
        CountingChooser chooser;
        chooser.script.answers.push_back(chosen);
        addProjectThroughChooser(&tab, chooser, tabs.xcode);
        ASSERT_TRUE(testsupport::waitUntil([&] { return chooser.delivered == 1; })) << c.chosen;
        // There is no second wait: the offer must already stand when the answer has been
        // delivered.
        EXPECT_EQ(tabs.xcode.isPresentingBatchSelection(), c.accepted) << c.chosen;
        EXPECT_FALSE(tabs.xcode.isShowingImportError()) << c.chosen;
        EXPECT_FALSE(tabs.xcode.isShowingDuplicateProjectAlert()) << c.chosen;
        if (c.accepted) {
            // Must stop the test on an empty list, since front() below needs an element.
            ASSERT_EQ(tabs.xcode.batchCandidates().size(), 1) << c.chosen;
            // Compared with the chosen text as it was given, so "/work/App/Foo.XcodeProj/" keeps
            // both its capitals and its trailing slash.
            EXPECT_EQ(tabs.xcode.batchCandidates().front().projectURL, chosen);
            EXPECT_EQ(tabs.xcode.batchSourceURL(), std::optional<QString>(chosen));
        } else {
            EXPECT_TRUE(tabs.xcode.batchCandidates().isEmpty()) << c.chosen;
            EXPECT_FALSE(tabs.xcode.batchSourceURL().has_value()) << c.chosen;
        }
    }
}

} // namespace project_chooser_test
