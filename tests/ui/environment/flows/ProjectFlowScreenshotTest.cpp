/*
 * Renders the association sheets and the alerts of the project tabs and expects the layout check
 * to report no problems. Each test keeps a table of names and factories, and the screenshot helper
 * calls the factory to get the widget it owns and examines. The sheets read candidates put
 * straight into the view models, so no scan, chooser or click is involved. The alerts need no view
 * model at all.
 */
#include "ui/environment/flows/ProjectFlowTestSupport.h"

#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/flows/ProjectAlerts.h"
#include "ui/widgets/AlertDialog.h"

#include "support/CleanPreferencesTest.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <memory>

// The association sheet of each tab and the alerts, in both languages, through the layout check.
namespace project_flow_screenshot_test {

using pvmtest::codexProjectNamed;
using projectflowtest::ScriptedTabs;

class ProjectFlowScreenshots : public CleanPreferencesTest {};

// A stored candidate, a new one with a choice, a new one without and one whose name is too long
// for its row.
template <class Candidate>
QList<Candidate> screenshotCandidates(const QStringList& names, const QUuid& chosen)
{
    // The position decides the state: index 0 is marked as already stored, index 1 gets the chosen
    // Codex project, and the rest get neither. For Xcode, "Ostrel.xcodeproj" is the stored one,
    // "OstrelWidgets.xcodeproj" comes with ostrel-ios chosen, and "Playground.xcodeproj" has no
    // choice.
    QList<Candidate> candidates;
    for (qsizetype index = 0; index < names.size(); ++index) {
        candidates << Candidate{QUuid::createUuid(), QStringLiteral("/Users/me/Projects/") + names[index],
                                index == 1 ? std::optional<QUuid>(chosen) : std::nullopt, index == 0};
    }
    return candidates;
}

TEST_F(ProjectFlowScreenshots, TheAssociationSheetOfEachTabWithAddedAndNewCandidates)
{
    // Outlives the sheets built below, which work on these view models by reference.
    ScriptedTabs tabs;
    // The same list supplies the chosen ids and the sheets' projects, so that each preselected id
    // matches an entry the sheet knows.
    const QList<CodexProject> codexProjects{codexProjectNamed(QStringLiteral("ostrel-ios")),
                                            codexProjectNamed(QStringLiteral("ostrel-android")),
                                            codexProjectNamed(QStringLiteral("storefront"))};
    // The four names follow the order the helper expects, with the overlong one last, where it has
    // neither a stored mark nor a choice.
    tabs.xcode.setBatchCandidates(screenshotCandidates<BatchMacProjectCandidate>(
        {QStringLiteral("Ostrel.xcodeproj"), QStringLiteral("OstrelWidgets.xcodeproj"), QStringLiteral("Playground.xcodeproj"),
         QStringLiteral("An Unusually Long Project Name For The Internal Tooling Suite.xcodeproj")},
        codexProjects[0].id));
    tabs.android.setBatchCandidates(screenshotCandidates<BatchAndroidProjectCandidate>(
        {QStringLiteral("ostrel-android"), QStringLiteral("companion"), QStringLiteral("sample-app"),
         QStringLiteral("a-very-long-gradle-root-folder-name-that-does-not-fit-in-the-row")},
        codexProjects[1].id));
    tabs.web.setBatchCandidates(screenshotCandidates<BatchWebProjectCandidate>(
        {QStringLiteral("dashboard"), QStringLiteral("storefront"), QStringLiteral("docs"),
         QStringLiteral("marketing-site-with-an-extremely-long-folder-name-for-testing")},
        codexProjects[2].id));

    struct Case {
        const char* name;
        // A factory instead of a finished widget leaves it to the screenshot helper when to build
        // the sheet, so its texts can follow the language set at that moment.
        std::function<std::unique_ptr<QWidget>()> build;
    };
    const Case cases[] = {
        {"projects.batchSheet.xcode",
         [&] { return std::make_unique<BatchProjectAssociationSheet>(EnvironmentTarget::xcode, tabs.xcode, codexProjects, [] {}); }},
        {"projects.batchSheet.android",
         [&] {
             // The callback is empty because the test only draws the sheet and never acts on it.
             return std::make_unique<BatchProjectAssociationSheet>(EnvironmentTarget::android, tabs.android, codexProjects,
                                                                   [] {});
         }},
        {"projects.batchSheet.web",
         [&] { return std::make_unique<BatchProjectAssociationSheet>(EnvironmentTarget::web, tabs.web, codexProjects, [] {}); }},
    };
    for (const Case& c : cases) {
        const QStringList problems = testsupport::takeScreenshots(QLatin1String(c.name), [&]() -> std::unique_ptr<QWidget> {
            std::unique_ptr<QWidget> sheet = c.build();
            // A fixed size, set before the sheet is handed over, gives each tab's sheet the same
            // width for its long name.
            sheet->resize(620, 420);
            return sheet;
        });
        // Comparing with an empty list, instead of asking whether it is empty, makes a failure
        // print the problems themselves.
        EXPECT_EQ(problems, QStringList()) << c.name;
    }
}

TEST_F(ProjectFlowScreenshots, TheDuplicateAlertAndEachTabsImportErrorAlert)
{
    struct Case {
        const char* name;
        // Returns a raw pointer that the caller must take over.
        std::function<AlertDialog*()> build;
    };
    // The alerts are made without a parent, so the unique_ptr below is their sole owner; a parent
    // widget would delete them as well.
    const Case cases[] = {
        {"projects.duplicateAlert", [] { return makeDuplicateProjectAlert(nullptr); }},
        {"projects.importErrorAlert.xcode", [] { return makeImportErrorAlert(EnvironmentTarget::xcode, nullptr); }},
        {"projects.importErrorAlert.android", [] { return makeImportErrorAlert(EnvironmentTarget::android, nullptr); }},
        {"projects.importErrorAlert.web", [] { return makeImportErrorAlert(EnvironmentTarget::web, nullptr); }},
    };
    for (const Case& c : cases) {
        // The list is handled as in the sheet test, but no size is set, so the alerts keep the one
        // they give themselves.
        const QStringList problems = testsupport::takeScreenshots(
            QLatin1String(c.name), [&]() -> std::unique_ptr<QWidget> { return std::unique_ptr<QWidget>(c.build()); });
        EXPECT_EQ(problems, QStringList()) << c.name;
    }
}

} // namespace project_flow_screenshot_test
