/*
 * Adds a Web project from end to end in a real main window, replacing only the folder chooser with
 * a scripted one. A package.json is written to a temporary folder and a Codex project is saved
 * before the window is built. The test then clicks add, picks the Codex project in the association
 * sheet, confirms, and reads the resulting row. Loading, scanning and importing finish in their
 * own time, so each stage waits for its visible result before the next begins.
 */
#include "agent/AppEnvironment.h"
#include "core/preferences/AppPreferences.h"
#include "core/preferences/AppSection.h"
#include "ui/MainWindow.h"
#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/environment/list/ProjectTab.h"
#include "ui/widgets/ElidedLabel.h"

#include "environments/scanners/ScannerTestSupport.h"
#include "support/CleanPreferencesTest.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestAgentRoot.h"
#include "support/WidgetTesting.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A project added from the environment screen of the main window: the screen's own chooser,
// the window's view models and catalogue, and the real Web scanner.
namespace project_flow_screen_test {

class ProjectFlowScreen : public CleanPreferencesTest {
protected:
    void TearDown() override
    {
        // The window was built on the environment, so it goes first, while the runtime is still
        // up.
        window.reset();
        environment->agentRuntime->stop();
    }

    // Members are initialised in this order, and the environment is made from the root, so the
    // root has to stay above it.
    testsupport::TestAgentRoot root;
    std::unique_ptr<AppEnvironment> environment = root.uiTesting();
    std::shared_ptr<ScriptedFolderChooser> chooser = std::make_shared<ScriptedFolderChooser>();
    std::unique_ptr<MainWindow> window;
};

TEST_F(ProjectFlowScreen, AWebProjectAddedThroughTheScreensChooserListsWithItsCodexProject)
{
    // The chooser title is compared with its English text below.
    AppPreferences::shared().setLanguage(AppLanguage::english);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString site = dir.filePath(QStringLiteral("storefront"));
    // The file gives no project name, so the "storefront" expected in the row can only come from
    // the folder; the build script supplies the text of the fourth cell.
    scannertest::writeTreeFile(site + QStringLiteral("/package.json"), R"({"scripts": {"build": "vite build"}})");
    CodexProject codex;
    codex.id = QUuid::createUuid();
    codex.workspaceRootID = QUuid::createUuid();
    codex.canonicalPath = QStringLiteral("/work/shop");
    codex.name = QStringLiteral("shop");
    codex.lastActivityAt = QDateTime::currentDateTimeUtc();
    codex.createdAt = codex.lastActivityAt;
    environment->workspaceRepository->saveProject(codex);

    // Starting on another section means the scripted chooser is already in place when the switch
    // to the environment section follows.
    AppPreferences::shared().setSelectedSection(AppSection::artifacts);
    window = std::make_unique<MainWindow>(*environment);
    window->setFolderChooser(chooser);
    AppPreferences::shared().setSelectedSection(AppSection::environment);
    auto* screen = qobject_cast<EnvironmentScreen*>(window->currentScreen());
    ASSERT_NE(screen, nullptr);
    screen->selectTarget(EnvironmentTarget::web);
    ASSERT_TRUE(testsupport::showAndWait(window.get()));
    auto* tab = qobject_cast<ProjectTab*>(screen->pane());
    ASSERT_NE(tab, nullptr);
    // The sheet's picker needs this project as an entry, so the click waits until the tab has it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return tab->codexProjects().size() == 1; }));

    // Queued before the click, so that the answer is ready when the chooser opens.
    chooser->answers.push_back(site);
    testsupport::click(tab->addButton());
    BatchProjectAssociationSheet* sheet = nullptr;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        sheet = window->findChild<BatchProjectAssociationSheet*>();
        return sheet && sheet->isVisible();
    }));
    ASSERT_EQ(chooser->requests.size(), 1);
    EXPECT_EQ(chooser->requests[0].title, QStringLiteral("Select Web Project Root"));
    // One Down moves the picker a single entry on; the "shop" cell checked later confirms that
    // this entry was the Codex project.
    sheet->picker(0)->setFocus(Qt::TabFocusReason);
    testsupport::pressKey(sheet->picker(0), Qt::Key_Down);
    testsupport::click(sheet->confirmButton());

    ASSERT_TRUE(testsupport::waitUntil([&] { return tab->rows().size() == 1; }));
    QStringList cells;
    // Reads the full text, since the label may show it shortened.
    for (const ElidedLabel* cell : tab->rows().front()->cells())
        cells << cell->fullText();
    // value() gives an empty string for a missing index, so a short row fails the check instead of
    // crashing.
    EXPECT_EQ(cells.value(0), QStringLiteral("shop"));
    EXPECT_EQ(cells.value(1), QStringLiteral("storefront"));
    EXPECT_EQ(cells.value(3), QStringLiteral("build: vite build"));
    // The sheet goes with a deferred delete, which may come after the rows.
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->findChild<BatchProjectAssociationSheet*>() == nullptr; }));
}

} // namespace project_flow_screen_test
