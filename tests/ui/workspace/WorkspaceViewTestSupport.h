#pragma once

#include "platform/store/ModelStoreError.h"
#include "ui/workspace/WorkspaceView.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include "support/CleanPreferencesTest.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace workspaceviewtesting {

// The catalogue in plain lists, whose reads (one per load) are counted and whose loads and
// deletions can be made to fail as a broken store would.
class WorkspaceTestRepository final : public WorkspaceRepository {
public:
    InMemoryWorkspaceRepository lists;
    bool failingLoads = false;
    bool failingDeletions = false;
    int loads = 0;

    QList<WorkspaceRoot> fetchWorkspaceRoots() override
    {
        ++loads;
        if (failingLoads)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("injected"));
        return lists.fetchWorkspaceRoots();
    }
    std::optional<WorkspaceRoot> workspaceRoot(const QUuid& id) override { return lists.workspaceRoot(id); }
    WorkspaceRoot saveWorkspaceRoot(const WorkspaceRoot& root) override { return lists.saveWorkspaceRoot(root); }
    void deleteWorkspaceRoot(const QUuid& id) override
    {
        if (failingDeletions)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("injected"));
        lists.deleteWorkspaceRoot(id);
    }
    QList<CodexProject> fetchProjects() override { return lists.fetchProjects(); }
    QList<QUuid> fetchProjectIDs() override { return lists.fetchProjectIDs(); }
    void saveProject(const CodexProject& project) override { lists.saveProject(project); }
    void deactivateProject(const QUuid& id) override { lists.deactivateProject(id); }
    QList<CodexSession> fetchSessions() override { return lists.fetchSessions(); }
    void saveSession(const CodexSession& session) override { lists.saveSession(session); }
    void updateSession(const QUuid& id, const std::optional<QString>& providerSessionID,
                       std::optional<CodexSessionState> state, const std::optional<QString>& modelID,
                       const std::optional<QString>& modelLevelID, const std::optional<QString>& takeoverByDeviceID,
                       const std::optional<QDateTime>& takeoverExpiresAt) override
    {
        lists.updateSession(id, providerSessionID, state, modelID, modelLevelID, takeoverByDeviceID, takeoverExpiresAt);
    }
    void applyDiscoveredProjects(const QList<DiscoveredCodexProject>& projects, const QList<WorkspaceRoot>& roots) override
    {
        lists.applyDiscoveredProjects(projects, roots);
    }

    // A root, listed after those already there.
    WorkspaceRoot addRoot(const QString& name, const QString& path = {})
    {
        WorkspaceRoot root;
        root.id = QUuid::createUuid();
        root.name = name;
        root.path = path.isEmpty() ? QStringLiteral("/home/dev/") + name : path;
        root.isEnabled = true;
        root.createdAt = QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC).addSecs(lists.roots.size());
        lists.roots.append(root);
        return root;
    }
    CodexProject addProject(const WorkspaceRoot& root, const QString& name)
    {
        CodexProject project;
        project.id = QUuid::createUuid();
        project.workspaceRootID = root.id;
        project.name = name;
        project.canonicalPath = root.path + QLatin1Char('/') + name;
        project.lastActivityAt = QDateTime(QDate(2030, 4, 5), QTime(12, 0), Qt::UTC).addSecs(-lists.projects.size());
        project.createdAt = project.lastActivityAt;
        lists.projects.append(project);
        return project;
    }
    CodexSession addSession(const CodexProject& project, const QString& title, const QDateTime& lastActivityAt)
    {
        CodexSession session;
        session.id = QUuid::createUuid();
        session.projectID = project.id;
        session.providerSessionID = session.id.toString(QUuid::WithoutBraces);
        session.title = title;
        session.state = CodexSessionState::Live;
        session.lastActivityAt = lastActivityAt;
        session.createdAt = lastActivityAt;
        lists.sessions.append(session);
        return session;
    }
};

// A workspace screen over the real view model, an in-memory catalogue, a scripted folder
// chooser, a Codex data folder that exists and is empty (unless the test says otherwise) and a
// clock that stands still until moved. The callbacks are counted.
class WorkspaceViewFixture : public CleanPreferencesTest {
protected:
    QTemporaryDir codexFolder;
    QTemporaryDir scratch;
    std::shared_ptr<WorkspaceTestRepository> repository = std::make_shared<WorkspaceTestRepository>();
    std::shared_ptr<CodexSessionScanner> scanner = std::make_shared<CodexSessionScanner>(codexFolder.path());
    std::unique_ptr<WorkspaceViewModel> viewModel =
        std::make_unique<WorkspaceViewModel>(repository, scanner, AppLogger(QStringLiteral("WorkspaceViewTest")));
    std::shared_ptr<ScriptedFolderChooser> chooser = std::make_shared<ScriptedFolderChooser>();
    QDateTime now = QDateTime(QDate(2030, 4, 5), QTime(12, 0), Qt::UTC);
    int workspaceChanges = 0;
    QStringList codexFolders;

    std::unique_ptr<WorkspaceView> makeScreen()
    {
        auto screen = std::make_unique<WorkspaceView>(
            *viewModel, chooser, [this] { return now; }, [this] { ++workspaceChanges; },
            [this](const QString& folder) { codexFolders << folder; });
        screen->resize(760, 560);
        return screen;
    }

    // Shows a new screen and waits for the load its showing starts.
    std::unique_ptr<WorkspaceView> showScreen()
    {
        std::unique_ptr<WorkspaceView> screen = makeScreen();
        EXPECT_TRUE(testsupport::showAndWait(screen.get()));
        EXPECT_TRUE(settled());
        return screen;
    }

    // Waits until the view model is neither idle nor loading.
    bool settled()
    {
        return testsupport::waitUntil([&] {
            return viewModel->state() == WorkspaceLoadState::loaded || viewModel->state() == WorkspaceLoadState::failed;
        });
    }
};

} // namespace workspaceviewtesting
