// Prints how long the workspace screen takes over a large catalogue: 50 roots, 1,000 projects
// (20 per root) and 20,000 sessions, one project holding 2,000 of them and the others about 18
// each. Three figures, each to the end of the next drawing:
//   - building and showing the screen over the loaded catalogue;
//   - opening the project of 2,000 sessions (its root already open);
//   - the redraw after a scan: the view model's three lists replaced by a reload, as a scan ends,
//     with that project open; shown beside the same reload with no screen, which is the view
//     model's own share.
// Runs offscreen, in a scratch HOME, over an in-memory catalogue.
// Usage: workspace_screen_bench [rounds]

#include "ui/look/AppLook.h"
#include "ui/widgets/FolderChooser.h"
#include "ui/workspace/WorkspaceTreeModel.h"
#include "ui/workspace/WorkspaceTreeView.h"
#include "ui/workspace/WorkspaceView.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const QDateTime workspaceBenchNoon(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC);

constexpr int workspaceBenchRoots = 50;
constexpr int workspaceBenchProjects = 1000;
constexpr int workspaceBenchSessions = 20000;
constexpr int workspaceBenchLargeProject = 2000;

struct WorkspaceBenchCatalogue {
    QUuid largeRoot;
    QUuid largeProject;
};

WorkspaceBenchCatalogue workspaceBenchSeed(InMemoryWorkspaceRepository& repository)
{
    WorkspaceBenchCatalogue catalogue;
    for (int r = 0; r < workspaceBenchRoots; ++r) {
        WorkspaceRoot root;
        root.id = QUuid::createUuid();
        root.name = QStringLiteral("workspace-%1").arg(r);
        root.path = QStringLiteral("/home/dev/workspaces/") + root.name;
        root.createdAt = workspaceBenchNoon.addDays(-400).addSecs(r);
        repository.roots.append(root);
    }
    for (int p = 0; p < workspaceBenchProjects; ++p) {
        const WorkspaceRoot& root = repository.roots[p % workspaceBenchRoots];
        CodexProject project;
        project.id = QUuid::createUuid();
        project.workspaceRootID = root.id;
        project.name = QStringLiteral("project-%1").arg(p);
        project.canonicalPath = root.path + QLatin1Char('/') + project.name;
        project.lastActivityAt = workspaceBenchNoon.addSecs(-p * 60);
        project.createdAt = project.lastActivityAt;
        repository.projects.append(project);
    }
    catalogue.largeProject = repository.projects[0].id;
    catalogue.largeRoot = repository.projects[0].workspaceRootID;
    const int others = workspaceBenchSessions - workspaceBenchLargeProject;
    for (int s = 0; s < workspaceBenchSessions; ++s) {
        const int project = s < workspaceBenchLargeProject ? 0 : 1 + (s - workspaceBenchLargeProject) % (workspaceBenchProjects - 1);
        CodexSession session;
        session.id = QUuid::createUuid();
        session.projectID = repository.projects[project].id;
        session.providerSessionID = session.id.toString(QUuid::WithoutBraces);
        session.title = QStringLiteral("Session %1 of a long-running conversation about the build").arg(s);
        session.state = CodexSessionState::Live;
        session.lastActivityAt = workspaceBenchNoon.addSecs(-(s % (others + 1)) * 37);
        session.createdAt = session.lastActivityAt;
        repository.sessions.append(session);
    }
    return catalogue;
}

// Moves every session's activity on by a second, so the next reload replaces the lists.
void workspaceBenchTouch(InMemoryWorkspaceRepository& repository)
{
    for (CodexSession& session : repository.sessions)
        session.lastActivityAt = session.lastActivityAt.addSecs(1);
}

double workspaceBenchMilliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

void workspaceBenchPrint(const char* label, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-44s %9.2f %9.2f\n", label, values[values.size() / 2], values.front());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    installAppLook();
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    auto repository = std::make_shared<InMemoryWorkspaceRepository>();
    const WorkspaceBenchCatalogue catalogue = workspaceBenchSeed(*repository);
    WorkspaceViewModel viewModel(repository, std::make_shared<CodexSessionScanner>(home.path()),
                                 AppLogger(QStringLiteral("WorkspaceScreenBench")));
    QCoro::waitFor(viewModel.load());
    if (viewModel.codexSessions().size() != workspaceBenchSessions)
        return 3;

    std::vector<double> building;
    std::vector<double> expanding;
    std::vector<double> rescanned;
    std::vector<double> reloadAlone;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        workspaceBenchTouch(*repository);
        timer.start();
        QCoro::waitFor(viewModel.load());
        reloadAlone.push_back(workspaceBenchMilliseconds(timer));

        timer.restart();
        auto screen = std::make_unique<WorkspaceView>(viewModel, std::make_shared<FileDialogFolderChooser>(),
                                                      [] { return workspaceBenchNoon; }, [] {}, [](const QString&) {});
        screen->resize(900, 700);
        screen->show();
        QCoreApplication::processEvents();
        screen->repaint();
        building.push_back(workspaceBenchMilliseconds(timer));

        WorkspaceTreeModel& model = screen->treeModel();
        model.setRootExpanded(catalogue.largeRoot, true);
        screen->repaint();
        timer.restart();
        model.setProjectExpanded(catalogue.largeProject, true);
        screen->treeView()->repaint();
        expanding.push_back(workspaceBenchMilliseconds(timer));
        if (model.rowCount() < workspaceBenchLargeProject)
            return 4;

        // What a scan ends with: the three lists reloaded and the open tree drawn again.
        workspaceBenchTouch(*repository);
        timer.restart();
        QCoro::waitFor(viewModel.load());
        screen->treeView()->repaint();
        rescanned.push_back(workspaceBenchMilliseconds(timer));
    }

    std::printf("workspace screen, %d roots, %d projects, %d sessions (one project of %d), offscreen, %d rounds\n",
                workspaceBenchRoots, workspaceBenchProjects, workspaceBenchSessions, workspaceBenchLargeProject, rounds);
    std::printf("  %-44s %9s %9s\n", "", "median ms", "min ms");
    workspaceBenchPrint("build and show the screen, first drawing", building);
    workspaceBenchPrint("open the project of 2,000 sessions and draw", expanding);
    workspaceBenchPrint("after a scan: reload the lists and redraw", rescanned);
    workspaceBenchPrint("  of which the view model's reload alone", reloadAlone);
    return 0;
}
