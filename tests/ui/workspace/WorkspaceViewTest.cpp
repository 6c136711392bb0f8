/*
 * Drives the workspace screen through its widgets (clicks, the Delete key, context menus) and
 * checks what comes out: the shown page, the tree's rows, the alert, and the fixture's counts of
 * loads and callbacks. The free functions at the top read or operate a screen through its public
 * accessors; the fixture supplies the view model, repository, folder chooser and clock, which a
 * test sets up before it builds a screen. Much of the work finishes on the event loop, so a test
 * waits for a state, count or alert before it asserts. The last test runs the screen inside a main
 * window with its own environment and borrows only the chooser and the Codex folder from the
 * fixture.
 */
#include "agent/AppEnvironment.h"
#include "core/async/StartGuarded.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "ui/MainWindow.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/workspace/WorkspaceTreeModel.h"
#include "ui/workspace/WorkspaceTreeView.h"
#include "ui/workspace/WorkspaceView.h"

#include "WorkspaceViewTestSupport.h"

#include "support/AwaitTask.h"
#include "support/TestAgentRoot.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace workspaceviewtest {

using workspaceviewtesting::WorkspaceViewFixture;

// Which page a screen shows: the identifier of the loading, failure and tree pages, "empty"
// for the empty state (which has none of its own).
QString workspaceViewShownPage(const WorkspaceView& screen)
{
    // A screen without content gives a null string, so comparing it with a page name fails the
    // test instead of dereferencing null.
    if (!screen.currentContent())
        return {};
    if (screen.currentContent() == screen.emptyPage()) {
        // The empty page is told by its pointer because it has no name to return. If it is ever
        // given one, this check fails and shows that the special case is out of date.
        EXPECT_TRUE(screen.emptyPage()->objectName().isEmpty());
        return QStringLiteral("empty");
    }
    return screen.currentContent()->objectName();
}

// One bool stands for three buttons: the scan button's state is returned, and the test fails if
// the add or Codex folder button differs from it.
bool workspaceViewToolbarEnabled(const WorkspaceView& screen)
{
    const bool scan = screen.scanButton()->isEnabled();
    EXPECT_EQ(screen.addButton()->isEnabled(), scan);
    EXPECT_EQ(screen.codexFolderButton()->isEnabled(), scan);
    return scan;
}

// The titles of the tree's rows, top to bottom.
QStringList workspaceViewRowTitles(const WorkspaceView& screen)
{
    QStringList titles;
    const WorkspaceTreeModel& model = screen.treeModel();
    // Rows are read without a parent index, because the tree model presents a flat list: the
    // projects and sessions of expanded rows are rows of their own. With alpha expanded, the rows
    // can be alpha, app, beta, so row 1 is a project and not the second root.
    for (int row = 0; row < model.rowCount(); ++row)
        titles << model.index(row).data(Qt::DisplayRole).toString();
    return titles;
}

// Clicks the centre of a row. The click goes to the viewport because visualRect() answers in
// viewport coordinates and item views take their mouse input there. The row index counts the
// visible rows, so it shifts when a row above is expanded or removed.
void workspaceViewClickRow(WorkspaceView& screen, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    WorkspaceTreeView* tree = screen.treeView();
    const QRect rect = tree->visualRect(screen.treeModel().index(row));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// Asks for the context menu of a row as a right click does; the menu that opened.
QMenu* workspaceViewOpenMenu(WorkspaceView& screen, int row)
{
    WorkspaceTreeView* tree = screen.treeView();
    const QPoint position = tree->visualRect(screen.treeModel().index(row)).center();
    // The event carries the point twice, in viewport and in global coordinates. sendEvent()
    // returns once the handler has run, so the menu can be looked up right after it; a menu that
    // ran its own blocking loop would hold the test here.
    QContextMenuEvent event(QContextMenuEvent::Mouse, position, tree->viewport()->mapToGlobal(position));
    QCoreApplication::sendEvent(tree->viewport(), &event);
    // The menu that opened last: one opened before may still be there.
    const QList<QMenu*> menus = screen.findChildren<QMenu*>(QStringLiteral("workspace.rootMenu"));
    // Not an ASSERT, since those need a function returning void. The test is marked failed and
    // null is returned instead.
    EXPECT_FALSE(menus.isEmpty());
    return menus.isEmpty() ? nullptr : menus.last();
}

// Passes a null menu through as a null action, so the result of workspaceViewOpenMenu() can be
// handed over unchecked.
QAction* workspaceViewDeleteItem(QMenu* menu)
{
    return menu ? menu->findChild<QAction*>(QStringLiteral("workspace.rootMenu.delete")) : nullptr;
}

// Reads the view model rather than the tree, so the result does not depend on which roots are
// expanded or which page is shown.
QStringList workspaceViewRootNames(const WorkspaceViewModel& viewModel)
{
    QStringList names;
    for (const WorkspaceRoot& root : viewModel.workspaceRoots())
        names << root.name;
    return names;
}

// TEST_F names the suite after this class, so the shared fixture runs here under the name
// WorkspaceViewTest.
class WorkspaceViewTest : public WorkspaceViewFixture {};

TEST_F(WorkspaceViewTest, TheContentAndTheToolbarFollowTheStateAndAFailedLoadKeepsItsPageAfterTheAlert)
{
    // Set before the screen exists, because showing the screen is what starts the first load.
    repository->failingLoads = true;
    std::unique_ptr<WorkspaceView> screen = makeScreen();
    // Built over a new model, before any load: the indicator, and the toolbar enabled.
    EXPECT_EQ(viewModel->state(), WorkspaceLoadState::idle);
    EXPECT_EQ(workspaceViewShownPage(*screen), QStringLiteral("workspace.loading"));
    EXPECT_TRUE(workspaceViewToolbarEnabled(*screen));

    // One snapshot for each state change. The defaulted comparison lets the whole history be
    // checked as a list, so an extra, missing or reordered change fails the test too.
    struct Seen {
        WorkspaceLoadState state;
        QString page;
        bool toolbar;
        bool operator==(const Seen&) const = default;
    };
    QList<Seen> seen;
    // Connected after the screen was built: direct slots run in the order they were connected, so
    // whatever the screen connected in its constructor has already updated the page when the
    // snapshot is taken. The screen is also the context object, so the connection ends with it.
    QObject::connect(viewModel.get(), &WorkspaceViewModel::stateChanged, screen.get(), [&] {
        seen.append({viewModel->state(), workspaceViewShownPage(*screen), workspaceViewToolbarEnabled(*screen)});
    });

    // Shown: the load fails; its page and the alert show together, and OK leaves the page.
    ASSERT_TRUE(testsupport::showAndWait(screen.get()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->alert() != nullptr; }));
    EXPECT_EQ(screen->alert()->titleLabel()->text(), QStringLiteral("Unable to Load Workspace"));
    EXPECT_EQ(screen->alert()->messageLabel()->text(),
              QStringLiteral("The local workspace could not be opened. Try again to recover."));
    testsupport::click(screen->alert()->okButton());
    EXPECT_TRUE(testsupport::waitUntil([&] { return screen->alert() == nullptr; }));
    // Closing the alert clears the error but not the state. The page follows the state, which is
    // still failed, so the failure page stays.
    EXPECT_EQ(viewModel->error(), std::nullopt);
    EXPECT_EQ(workspaceViewShownPage(*screen), QStringLiteral("workspace.error"));
    EXPECT_EQ(screen->errorPage()->titleLabel()->text(), QStringLiteral("Workspace unavailable"));
    EXPECT_EQ(screen->errorPage()->descriptionLabel()->text(), QStringLiteral("The local workspace could not be opened."));

    // Try Again recovers into the empty state; a root found by a scan shows the tree.
    repository->failingLoads = false;
    testsupport::click(screen->errorPage()->button());
    // settled() accepts a failed load as well as a successful one; it is the empty state's title
    // below that shows the retry worked.
    ASSERT_TRUE(settled());
    EXPECT_EQ(testsupport::findByName<QLabel>(screen.get(), QStringLiteral("workspace.empty.title"))->text(),
              QStringLiteral("No Workspace Directories"));
    // Put straight into the repository, so the screen learns of it only when the scan brings the
    // lists in again.
    repository->addRoot(QStringLiteral("alpha"));
    testsupport::click(screen->scanButton());
    // Six changes are three runs of two: the failed load, the retry and the scan each go through
    // loading to an end state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return seen.size() == 6; }));

    const QList<Seen> expected{
        {WorkspaceLoadState::loading, QStringLiteral("workspace.loading"), false},
        {WorkspaceLoadState::failed, QStringLiteral("workspace.error"), true},
        {WorkspaceLoadState::loading, QStringLiteral("workspace.loading"), false},
        {WorkspaceLoadState::loaded, QStringLiteral("empty"), true},
        {WorkspaceLoadState::loading, QStringLiteral("workspace.loading"), false},
        {WorkspaceLoadState::loaded, QStringLiteral("workspace.list"), true},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(workspaceViewRowTitles(*screen), QStringList{QStringLiteral("alpha")});
    // Neither loading nor scanning reports a workspace change; the later tests count that callback
    // for adding and deleting.
    EXPECT_EQ(workspaceChanges, 0);
    EXPECT_TRUE(codexFolders.isEmpty());
}

TEST_F(WorkspaceViewTest, ShowingLoadsOnlyUntilOneLoadSucceeded)
{
    repository->addRoot(QStringLiteral("alpha"));
    // The returned screen is destroyed at the end of this statement. That the catalogue has been
    // loaded is remembered by the view model, which outlives it.
    showScreen();
    EXPECT_EQ(repository->loads, 1);
    // A screen shown again over the loaded model does not load; Try Again always does.
    std::unique_ptr<WorkspaceView> again = showScreen();
    EXPECT_EQ(repository->loads, 1);
    EXPECT_EQ(workspaceViewShownPage(*again), QStringLiteral("workspace.list"));
    repository->failingLoads = true;
    // Started on the view model directly, because the shown screen no longer loads by itself. The
    // failing load is counted like any other: the count goes from 1 to 2 here and to 3 with Try
    // Again.
    startGuarded(viewModel.get(), viewModel->load(), [] {});
    ASSERT_TRUE(settled());
    EXPECT_EQ(repository->loads, 2);
    repository->failingLoads = false;
    testsupport::click(again->alert()->okButton());
    testsupport::click(again->errorPage()->button());
    ASSERT_TRUE(settled());
    EXPECT_EQ(repository->loads, 3);
    EXPECT_EQ(workspaceViewShownPage(*again), QStringLiteral("workspace.list"));
}

TEST_F(WorkspaceViewTest, AddingFoldersThroughTheChooserAndItsOptions)
{
    const QString folder = scratch.filePath(QStringLiteral("project-space"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = scratch.filePath(QStringLiteral("notes.txt"));
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(file).open(QIODevice::WriteOnly);
    std::unique_ptr<WorkspaceView> screen = showScreen();
    ASSERT_EQ(workspaceViewShownPage(*screen), QStringLiteral("empty"));

    // The steps run in order on one screen, so the expected changes and roots are running totals
    // and not the effect of one step. Inserting or moving a step means adjusting those after it.
    struct Step {
        const char* name;
        // What the chooser hands back; nullopt stands for a cancelled dialog.
        std::optional<QString> answer;
        // True only for steps that begin without a root, since the button it clicks belongs to the
        // empty state.
        bool fromEmptyState;
        int changes;          // onWorkspaceChanged calls so far
        QStringList roots;    // the roots afterwards
        const char* alert;    // the alert's title, or none
    };
    const QStringList taken{QStringLiteral("project-space")};
    // Adding a known folder again is reported as a change, from 1 to 2, but the list keeps a
    // single project-space. A file or a missing folder raises the alert and leaves both the count
    // and the list as they were.
    const Step steps[] = {
        {"cancelled", std::nullopt, true, 0, {}, nullptr},
        {"a folder, from the empty state", folder, true, 1, taken, nullptr},
        {"a file", file, false, 1, taken, "Unable to Add Workspace Directory"},
        {"the same folder again", folder, false, 2, taken, nullptr},
        {"a folder that is gone", scratch.filePath(QStringLiteral("gone")), false, 2, taken,
         "Unable to Add Workspace Directory"},
        {"cancelled from the toolbar", std::nullopt, false, 2, taken, nullptr},
    };
    for (const Step& step : steps) {
        // Taken before the click, so the wait below asks for exactly one more request. In the
        // third step two requests have been made, and the count must reach 3.
        const qsizetype asked = chooser->requests.size();
        chooser->answers.push_back(step.answer);
        if (step.fromEmptyState)
            testsupport::click(testsupport::findByName<QPushButton>(screen.get(), QStringLiteral("workspace.newTask")));
        else
            testsupport::click(screen->addButton());
        ASSERT_TRUE(testsupport::waitUntil([&] { return chooser->answers.empty() && chooser->requests.size() == asked + 1; }))
            << step.name;
        // The answer and what it starts have run once the model is back at rest.
        QCoreApplication::processEvents();
        ASSERT_TRUE(settled()) << step.name;
        if (step.alert) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return screen->alert() != nullptr; })) << step.name;
            EXPECT_EQ(screen->alert()->titleLabel()->text(), QLatin1String(step.alert)) << step.name;
            // Closed within its step, or the next step would find this alert still open.
            testsupport::click(screen->alert()->okButton());
            EXPECT_TRUE(testsupport::waitUntil([&] { return screen->alert() == nullptr; })) << step.name;
        } else {
            EXPECT_EQ(screen->alert(), nullptr) << step.name;
        }
        EXPECT_EQ(workspaceChanges, step.changes) << step.name;
        EXPECT_EQ(workspaceViewRootNames(*viewModel), step.roots) << step.name;
    }
    // The new root shows collapsed.
    EXPECT_EQ(workspaceViewShownPage(*screen), QStringLiteral("workspace.list"));
    EXPECT_EQ(workspaceViewRowTitles(*screen), taken);
    EXPECT_TRUE(screen->treeModel().expandedWorkspaceRootIDs().isEmpty());

    // The Codex chooser: hidden files shown, no prompt; its folder goes to the callback at once
    // and nothing else happens; cancelling it does nothing.
    const int loads = repository->loads;
    // Recording starts only now, so the changes caused by the steps above are left out and an
    // empty list means that choosing a Codex folder started no load or scan.
    QList<WorkspaceLoadState> states;
    QObject::connect(viewModel.get(), &WorkspaceViewModel::stateChanged, screen.get(),
                     [&] { states << viewModel->state(); });
    // Two answers queued for two clicks: a folder for the first, a cancel for the second.
    chooser->answers = {codexFolder.path(), std::nullopt};
    testsupport::click(screen->codexFolderButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return codexFolders.size() == 1; }));
    EXPECT_EQ(codexFolders, QStringList{codexFolder.path()});
    testsupport::click(screen->codexFolderButton());
    // A cancelled dialog leaves no trace to wait for except that its answer was used up. The event
    // loop then turns once, so that a late callback would show in the checks below.
    ASSERT_TRUE(testsupport::waitUntil([&] { return chooser->answers.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(codexFolders.size(), 1);
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(repository->loads, loads);
    EXPECT_EQ(workspaceChanges, 2);

    FolderChooserOptions workspaceOptions;
    workspaceOptions.title = QStringLiteral("Select Workspace Directory");
    workspaceOptions.message = QStringLiteral("Please select a directory to authorize for Codex project discovery.");
    workspaceOptions.prompt = QStringLiteral("Select");
    FolderChooserOptions codexOptions;
    // A folder named .codex starts with a dot and so counts as hidden on Unix-like systems. The
    // prompt is left at its default, and the comparison below thereby checks that none was set.
    codexOptions.showsHiddenFiles = true;
    codexOptions.title = QStringLiteral("Select Codex Data Folder");
    codexOptions.message = QStringLiteral("Choose the Codex data folder, usually named .codex.");
    // Each of the six steps opened the chooser once, cancelled and failed ones included, and the
    // two Codex requests follow: eight in all, compared in order.
    QList<FolderChooserOptions> expected(std::size(steps), workspaceOptions);
    expected << codexOptions << codexOptions;
    EXPECT_EQ(chooser->requests, expected);
    // These fields were left at their defaults in both expected values, so the comparison above
    // would still pass if a default changed. Here they are checked by value.
    for (const FolderChooserOptions& options : std::as_const(chooser->requests)) {
        EXPECT_FALSE(options.choosesFiles);
        EXPECT_TRUE(options.choosesFolders);
        EXPECT_FALSE(options.canCreateFolders);
        EXPECT_TRUE(options.startFolder.isEmpty());
    }
    for (QWidget* parent : std::as_const(chooser->parents))
        EXPECT_EQ(parent, screen.get());
}

TEST_F(WorkspaceViewTest, AMissingCodexDataFolderRaisesItsAlertOverTheTree)
{
    // Both are replaced before a screen is made: the fixture's view model was built with the old
    // scanner, and a screen refers to the view model it was given. The folder named here is not
    // created.
    scanner = std::make_shared<CodexSessionScanner>(scratch.filePath(QStringLiteral("no-codex-here")));
    viewModel = std::make_unique<WorkspaceViewModel>(repository, scanner, AppLogger(QStringLiteral("WorkspaceViewTest")));
    repository->addRoot(QStringLiteral("alpha"));
    std::unique_ptr<WorkspaceView> screen = showScreen();
    testsupport::click(screen->scanButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->alert() != nullptr; }));
    // A failed scan differs from a failed load: the state returns to loaded and the tree stays, so
    // the alert is the only sign of the error.
    EXPECT_EQ(viewModel->state(), WorkspaceLoadState::loaded);
    EXPECT_EQ(screen->alert()->titleLabel()->text(), QStringLiteral("Codex Sessions Unavailable"));
    EXPECT_EQ(workspaceViewShownPage(*screen), QStringLiteral("workspace.list"));
    EXPECT_EQ(workspaceChanges, 0);

    // Dismissed, it clears the error, so the same error raised again opens it again.
    screen->alert()->reject();
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->alert() == nullptr; }));
    EXPECT_EQ(viewModel->error(), std::nullopt);
    testsupport::click(screen->scanButton());
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->alert() != nullptr; }));
    EXPECT_EQ(screen->alert()->titleLabel()->text(), QStringLiteral("Codex Sessions Unavailable"));
}

TEST_F(WorkspaceViewTest, TheMenuDeletesItsRootOnlyWhileItIsListedUnchanged)
{
    const WorkspaceRoot alpha = repository->addRoot(QStringLiteral("alpha"));
    repository->addProject(alpha, QStringLiteral("app"));
    repository->addRoot(QStringLiteral("beta"));
    std::unique_ptr<WorkspaceView> screen = showScreen();
    // Expanding alpha puts its project at row 1 and moves beta to row 2, which is why the menu
    // below is opened on row 1.
    screen->treeModel().setRootExpanded(alpha.id, true);
    ASSERT_EQ(workspaceViewRowTitles(*screen),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("app"), QStringLiteral("beta")}));

    // alpha's menu, opened on its project's row (the subtree is the root's), then alpha renamed.
    QMenu* stale = workspaceViewOpenMenu(*screen, 1);
    ASSERT_NE(workspaceViewDeleteItem(stale), nullptr);
    EXPECT_EQ(workspaceViewDeleteItem(stale)->text(), QStringLiteral("Delete"));
    // Only the name changes and the id stays. After the reload the listed root no longer matches
    // the one the open menu was built for, although it could still be found by id.
    repository->lists.roots[0].name = QStringLiteral("alpha renamed");
    startGuarded(viewModel.get(), viewModel->load(), [] {});
    ASSERT_TRUE(settled());
    workspaceViewDeleteItem(stale)->trigger();
    // Lets a deletion started by mistake run, so that the checks below would notice it.
    QCoreApplication::processEvents();
    EXPECT_EQ(workspaceViewRootNames(*viewModel), (QStringList{QStringLiteral("alpha renamed"), QStringLiteral("beta")}));
    EXPECT_EQ(workspaceChanges, 0);

    // A menu built now deletes, without asking, and the callback follows.
    workspaceViewDeleteItem(workspaceViewOpenMenu(*screen, 0))->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspaceChanges == 1; }));
    EXPECT_EQ(workspaceViewRootNames(*viewModel), QStringList{QStringLiteral("beta")});
    // alpha.id still identifies the root after the rename. Its project went with it, so neither
    // the tree nor the view model lists app any more.
    EXPECT_EQ(screen->treeModel().projects(alpha.id), QList<CodexProject>());
    EXPECT_EQ(viewModel->codexProjects(), QList<CodexProject>());
}

TEST_F(WorkspaceViewTest, TheDeleteKeyRemovesTheSelectedRootsWhereverTheListMovedThem)
{
    repository->addRoot(QStringLiteral("alpha"));
    repository->addRoot(QStringLiteral("beta"));
    repository->addRoot(QStringLiteral("gamma"));
    std::unique_ptr<WorkspaceView> screen = showScreen();
    WorkspaceTreeView* tree = screen->treeView();

    // gamma selected, then alpha (before it) deleted from its menu: the selection follows gamma.
    workspaceViewClickRow(*screen, 2);
    // Selection is compared by id. The ids come from the view model because the roots returned by
    // addRoot() were not kept.
    ASSERT_EQ(tree->selectedRootIDs(), QList<QUuid>{viewModel->workspaceRoots().at(2).id});
    workspaceViewDeleteItem(workspaceViewOpenMenu(*screen, 0))->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspaceChanges == 1; }));
    ASSERT_EQ(workspaceViewRootNames(*viewModel), (QStringList{QStringLiteral("beta"), QStringLiteral("gamma")}));
    // gamma has moved from position 2 to position 1. A selection held by row number would now
    // point past the end of the list.
    EXPECT_EQ(tree->selectedRootIDs(), QList<QUuid>{viewModel->workspaceRoots().at(1).id});

    testsupport::pressKey(tree, Qt::Key_Delete);
    // The view model had the positions at once: gamma is gone before the event loop turns.
    EXPECT_EQ(workspaceViewRootNames(*viewModel), QStringList{QStringLiteral("beta")});
    // The list changes at once but the callback comes later, so the count has to be waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspaceChanges == 2; }));

    // A failed deletion still calls back, and its alert shows.
    repository->failingDeletions = true;
    // beta is the only root left, so it is at row 0.
    workspaceViewClickRow(*screen, 0);
    testsupport::pressKey(tree, Qt::Key_Delete);
    // The count rises although nothing was deleted. A failed addition differs: it leaves the count
    // alone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspaceChanges == 3; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->alert() != nullptr; }));
    EXPECT_EQ(screen->alert()->titleLabel()->text(), QStringLiteral("Unable to Save Changes"));
    testsupport::click(screen->alert()->okButton());
    // beta is still listed after the failure, which the deletion below relies on.
    EXPECT_EQ(workspaceViewShownPage(*screen), QStringLiteral("workspace.list"));

    // The last root deleted: the empty state.
    repository->failingDeletions = false;
    workspaceViewClickRow(*screen, 0);
    testsupport::pressKey(tree, Qt::Key_Delete);
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspaceChanges == 4; }));
    EXPECT_TRUE(viewModel->workspaceRoots().isEmpty());
    EXPECT_EQ(workspaceViewShownPage(*screen), QStringLiteral("empty"));
    // Nothing selected: the key does nothing.
    testsupport::pressKey(tree, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(workspaceChanges, 4);
}

TEST_F(WorkspaceViewTest, ExpansionIsKeptAcrossReloadsAndScansButNotByANewScreen)
{
    // A real folder with one project in which Codex ran one session, as the data folder tells.
    const QString alphaPath = scratch.filePath(QStringLiteral("alpha"));
    // Made on disk, since this test scans a real data folder instead of only filling the
    // repository.
    ASSERT_TRUE(QDir().mkpath(alphaPath + QStringLiteral("/app")));
    ASSERT_TRUE(QDir().mkpath(codexFolder.filePath(QStringLiteral("sessions"))));
    QFile log(codexFolder.filePath(QStringLiteral("sessions/rollout-s-1.jsonl")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // Two JSON lines: the first describes session s-1, and its cwd is the folder alpha/app, which
    // ties the session to the project app under the root alpha; the second is a user message.
    log.write("{\"type\":\"session_meta\",\"payload\":{\"id\":\"s-1\",\"cwd\":\"" + alphaPath.toUtf8()
              + "/app\",\"createdAt\":\"2030-04-05T11:55:00Z\"}}\n{\"role\":\"user\",\"content\":\"Fix the build\"}\n");
    // QFile buffers its writes, so the log is closed before the scan reads it.
    log.close();
    const WorkspaceRoot alpha = repository->addRoot(QStringLiteral("alpha"), alphaPath);
    const WorkspaceRoot beta = repository->addRoot(QStringLiteral("beta"));
    using Kind = WorkspaceTreeRow::Kind;
    // Kinds show the nesting that titles alone do not: which row is a root, which a project and
    // which a session.
    const auto kinds = [](const WorkspaceView& screen) {
        QList<Kind> shown;
        for (int row = 0; row < screen.treeModel().rowCount(); ++row)
            shown << screen.treeModel().kind(screen.treeModel().index(row));
        return shown;
    };
    {
        // This screen lives only until the end of the block, so the one made afterwards shares
        // nothing with it but the view model.
        std::unique_ptr<WorkspaceView> screen = showScreen();
        testsupport::click(screen->scanButton());
        // settled() alone could return on the loaded state from before the scan. The session
        // turning up shows that the scan's result has arrived.
        ASSERT_TRUE(testsupport::waitUntil([&] { return viewModel->codexSessions().size() == 1; }));
        ASSERT_TRUE(settled());
        // A click expands a row, and the order matters: row 1 is beta until alpha is expanded, and
        // only then app. The second click opens app and shows its session at row 2.
        workspaceViewClickRow(*screen, 0);
        workspaceViewClickRow(*screen, 1);
        const QStringList open = workspaceViewRowTitles(*screen);
        ASSERT_EQ(kinds(*screen), (QList<Kind>{Kind::root, Kind::project, Kind::session, Kind::root}));
        EXPECT_EQ(open.at(1), QStringLiteral("app"));

        testsupport::click(screen->scanButton());
        ASSERT_TRUE(settled());
        EXPECT_EQ(workspaceViewRowTitles(*screen), open);
        // A project of another root is listed under that root only, and one of no listed root
        // nowhere.
        repository->addProject(beta, QStringLiteral("web"));
        // Never added to the repository's roots. Its id and path are enough, since addProject()
        // reads nothing else from it.
        WorkspaceRoot gone;
        gone.id = QUuid::createUuid();
        gone.path = QStringLiteral("/elsewhere");
        repository->addProject(gone, QStringLiteral("orphan"));
        startGuarded(viewModel.get(), viewModel->load(), [] {});
        ASSERT_TRUE(settled());
        // Both new projects are in the repository, yet the rows are the same: web sits under beta,
        // which is collapsed, and orphan has no listed root to appear under.
        EXPECT_EQ(workspaceViewRowTitles(*screen), open);
        screen->treeModel().setRootExpanded(beta.id, true);
        // beta is the last root, so its project lands at the very end: alpha, app, the session,
        // beta, web.
        EXPECT_EQ(workspaceViewRowTitles(*screen), open + QStringList{QStringLiteral("web")});
        EXPECT_EQ(screen->treeModel().projects(alpha.id).size(), 1);
    }
    // The view model is the same and still holds both roots and their projects, but only the roots
    // show: expansion belongs to the screen's own tree model.
    std::unique_ptr<WorkspaceView> fresh = showScreen();
    EXPECT_EQ(workspaceViewRowTitles(*fresh), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
}

TEST_F(WorkspaceViewTest, RelativeTimesFollowTheClockWhileShown)
{
    const WorkspaceRoot alpha = repository->addRoot(QStringLiteral("alpha"));
    const CodexProject app = repository->addProject(alpha, QStringLiteral("app"));
    // Five minutes before the fixture's clock, which stands at 12:00 until a test moves it.
    repository->addSession(app, QStringLiteral("Fix the build"), now.addSecs(-5 * 60));
    std::unique_ptr<WorkspaceView> screen = showScreen();
    screen->treeModel().setRootExpanded(alpha.id, true);
    screen->treeModel().setProjectExpanded(app.id, true);
    // Row 2 is the session, below alpha at 0 and app at 1, so both must stay expanded for this to
    // read the right row.
    const auto shownTime = [&] {
        return screen->treeModel().index(2).data(WorkspaceTreeModel::rowRole).value<WorkspaceTreeRow>().trailing;
    };
    EXPECT_EQ(shownTime(), QStringLiteral("5 minutes ago"));

    // The clock moves; the text follows at the next refresh, which the screen runs by itself.
    now = now.addSecs(2 * 3600);
    // Moving the clock alone changes nothing, because the row keeps its text until a refresh.
    EXPECT_EQ(shownTime(), QStringLiteral("5 minutes ago"));
    // A short interval lets the wait below see a refresh soon. The session is then 2 hours and 5
    // minutes old, and the text names only the hours.
    screen->setRelativeTimeRefreshInterval(std::chrono::milliseconds(1));
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownTime() == QStringLiteral("2 hours ago"); }));

    // Hidden, it stops refreshing.
    screen->hide();
    now = now.addSecs(3 * 86400);
    // Turning the event loop gives a refresh that was still running the chance to change the text,
    // which must stay as it was.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownTime(), QStringLiteral("2 hours ago"));
    screen->show();
    // Showing the screen brings the text up to date again. The age is now 3 days, 2 hours and 5
    // minutes, given as whole days.
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownTime() == QStringLiteral("3 days ago"); }));
}

TEST_F(WorkspaceViewTest, TheMainWindowsScreenHandsAChosenCodexFolderToTheWindow)
{
    // Locals are destroyed in reverse order, so the window goes before the environment it was
    // built on, and that before the agent root it came from.
    testsupport::TestAgentRoot agentRoot;
    std::unique_ptr<AppEnvironment> environment = agentRoot.uiTesting();
    // Set before the window is built, so that it opens on the workspace section; the cast below
    // gives null if another screen is shown.
    AppPreferences::shared().setSelectedSection(AppSection::workspace);
    MainWindow window(*environment);
    ASSERT_TRUE(testsupport::showAndWait(&window));
    auto* screen = qobject_cast<WorkspaceView*>(window.currentScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->objectName(), QStringLiteral("workspace.screen"));
    // Lets the window's first load finish, so it does not overlap with the scan that the chosen
    // folder starts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.workspaceViewModel().hasLoaded(); }));

    // Replaces the window's own chooser, so the click is answered by the script and no dialog
    // opens.
    screen->setFolderChooser(chooser);
    chooser->answers = {codexFolder.path()};
    testsupport::click(screen->codexFolderButton());
    // The window points the catalogue's scanner at the folder and scans it.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // The scanner is asked again at each poll, because the folder reaches it some time after
        // the click.
        return testsupport::await(environment->codexSessionScanner->sessionStoreFolder()) == std::optional(codexFolder.path());
    }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return window.workspaceViewModel().state() == WorkspaceLoadState::loaded; }));
    // Stopped while the window and the environment still exist, ahead of their destruction at the
    // end of the test.
    environment->agentRuntime->stop();
}

} // namespace workspaceviewtest
