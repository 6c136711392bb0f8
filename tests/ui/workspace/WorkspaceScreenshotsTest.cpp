/*
 * Takes pictures of the workspace screen with a filled tree, with nothing in it, while loading and
 * after a failed load. Each test first brings the fixture's repository and view model into the
 * wanted state, then hands the screenshot helper a function that builds the widget to draw. The
 * helper returns a list of problems, and an empty list means success. Loads and scans run
 * asynchronously, so a test waits for them to settle before taking a picture that depends on their
 * result.
 */
#include "core/async/StartGuarded.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/workspace/WorkspaceTreeModel.h"
#include "ui/workspace/WorkspaceTreeView.h"
#include "ui/workspace/WorkspaceView.h"

#include "WorkspaceViewTestSupport.h"
#include "support/HeldCodexFolder.h"

#include "support/Screenshots.h"

#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace workspacescreenshotstest {

using workspaceviewtesting::WorkspaceViewFixture;

class WorkspaceScreenshotsTest : public WorkspaceViewFixture {
protected:
    // Returns the screen as a plain QWidget pointer, the type the screenshot builders hand over,
    // and passes ownership to the caller.
    std::unique_ptr<QWidget> buildScreen(QSize size = QSize(900, 620))
    {
        std::unique_ptr<WorkspaceView> screen = makeScreen();
        screen->resize(size);
        return screen;
    }
};

TEST_F(WorkspaceScreenshotsTest, TheTreeWithOpenRootsAndProjects)
{
    const WorkspaceRoot source = repository->addRoot(QStringLiteral("src"), QStringLiteral("/home/dev/src"));
    const WorkspaceRoot clients = repository->addRoot(QStringLiteral("client-work"),
                                                      QStringLiteral("/home/dev/clients/northwind-traders/client-work"));
    const WorkspaceRoot sandbox = repository->addRoot(QStringLiteral("sandbox"), QStringLiteral("/home/dev/sandbox"));
    const CodexProject agent = repository->addProject(source, QStringLiteral("ostrel-agent"));
    const CodexProject site = repository->addProject(source, QStringLiteral("website"));
    repository->addProject(clients, QStringLiteral("inventory-service"));
    const char* const titles[] = {"Refactor the pairing flow", "Add a benchmark for the workspace tree",
                                  "Why does the scan skip archived sessions when the index lists them twice?"};
    // Ages in seconds, matched to the titles by position: 40 seconds, three hours and four days,
    // so the rows show different units of time.
    const qint64 ages[] = {40, 3 * 3600, 4 * 86400};
    for (int n = 0; n < 3; ++n)
        repository->addSession(agent, QString::fromUtf8(titles[n]), now.addSecs(-ages[n]));
    // 26 hours ago, which makes it newer than the 1204 sessions added below; the project then
    // holds 1205.
    repository->addSession(site, QStringLiteral("Fix the broken links"), now.addSecs(-26 * 3600));
    // Larger than a thousand, so the count shows its grouping.
    for (int n = 0; n < 1204; ++n)
        repository->addSession(site, QStringLiteral("Older session %1").arg(n), now.addSecs(-40 * 86400 - n));
    // The view model is its own starter here and nothing has to follow the load, hence the empty
    // function. The data must be in the repository before this point to be part of the load.
    startGuarded(viewModel.get(), viewModel->load(), [] {});
    ASSERT_TRUE(settled());

    // The tree is opened inside the builder because the expansion belongs to the screen's own
    // model, and a newly built screen needs it set again.
    const QStringList problems = testsupport::takeScreenshots(QStringLiteral("workspace.tree"), [&] {
        auto screen = std::make_unique<WorkspaceView>(*viewModel, chooser, [this] { return now; }, [] {},
                                                      [](const QString&) {});
        screen->resize(900, 620);
        screen->treeModel().setRootExpanded(source.id, true);
        screen->treeModel().setRootExpanded(clients.id, true);
        screen->treeModel().setProjectExpanded(agent.id, true);
        // One root selected, as before the Delete key.
        const QModelIndex selected = screen->treeModel().index(screen->treeModel().rowOfRoot(sandbox.id));
        screen->treeView()->selectionModel()->select(selected, QItemSelectionModel::Select);
        // Converted explicitly so that the builder returns a pointer to QWidget and not to
        // WorkspaceView.
        return std::unique_ptr<QWidget>(std::move(screen));
    });
    EXPECT_EQ(problems, QStringList());
}

TEST_F(WorkspaceScreenshotsTest, TheEmptyAndLoadingStates)
{
    startGuarded(viewModel.get(), viewModel->load(), [] {});
    ASSERT_TRUE(settled());
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("workspace.empty"), [&] { return buildScreen(); }), QStringList());

    // Scanning this folder does not finish until it is released, which keeps the loading state in
    // place while the pictures are taken.
    HeldCodexFolder held;
    scanner = std::make_shared<CodexSessionScanner>(held.path());
    // The scanner is handed over on construction, so using the held folder takes a new view model.
    // It is loaded and settled first, which leaves the scan as the one thing still running.
    viewModel = std::make_unique<WorkspaceViewModel>(repository, scanner, AppLogger(QStringLiteral("WorkspaceViewTest")));
    startGuarded(viewModel.get(), viewModel->load(), [] {});
    ASSERT_TRUE(settled());
    startGuarded(viewModel.get(), viewModel->scanCodexWorkspace(), [] {});
    // If the scan had already ended, the pictures below would show another state under the name of
    // loading.
    ASSERT_EQ(viewModel->state(), WorkspaceLoadState::loading);
    EXPECT_EQ(testsupport::takeScreenshots(QStringLiteral("workspace.loading"), [&] { return buildScreen(); }),
              QStringList());
    // The folder is a local and is destroyed before the fixture's view model, so the scan is let
    // go and waited for while the folder still exists.
    held.release();
    EXPECT_TRUE(settled());
}

TEST_F(WorkspaceScreenshotsTest, TheFailureStateWithItsAlert)
{
    // Set before a screen exists, so that the load fails when it comes. The test starts no load
    // itself; the builder waits for the failed state and for the alert.
    repository->failingLoads = true;
    const QStringList problems = testsupport::takeScreenshots(QStringLiteral("workspace.failed"), [&] {
        // The screen, and over it the alert it opened, drawn into one picture as the window
        // shows them.
        auto host = std::make_unique<QWidget>();
        host->resize(900, 620);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* screen = new WorkspaceView(*viewModel, chooser, [this] { return now; }, [] {}, [](const QString&) {});
        // The layout makes the host the parent of the screen, so returning the host hands over
        // both.
        layout->addWidget(screen);
        testsupport::showAndWait(host.get());
        testsupport::waitUntil([&] { return viewModel->state() == WorkspaceLoadState::failed && screen->alert(); });
        if (AlertDialog* alert = screen->alert()) {
            // As a dialog the alert is a window of its own and would be missing from a picture of
            // the host. The Qt::Widget flag turns it into an ordinary child.
            alert->setParent(host.get(), Qt::Widget);
            alert->adjustSize();
            // Centred across and 60 from the top: an alert 260 wide in the host of 900 starts at
            // 320. The size has to be adjusted first, since the position depends on it.
            alert->move((host->width() - alert->width()) / 2, 60);
            auto* shadow = new QGraphicsDropShadowEffect(alert);
            shadow->setBlurRadius(24);
            shadow->setOffset(0, 4);
            alert->setGraphicsEffect(shadow);
            // A child widget does not fill its background by itself, and the screen would show
            // through.
            alert->setAutoFillBackground(true);
            // Changing the parent hides a widget, so it has to be shown again, then raised above
            // the screen.
            alert->show();
            alert->raise();
        }
        return host;
    });
    EXPECT_EQ(problems, QStringList());
}

} // namespace workspacescreenshotstest
