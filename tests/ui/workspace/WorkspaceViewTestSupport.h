#pragma once

#include "platform/store/ModelStoreError.h"
#include "ui/workspace/WorkspaceView.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/view/WorkspaceViewModel.h"

#include "support/CleanPreferencesTest.h"
#include "support/CountingWorkspaceRepository.h"
#include "support/ScriptedFolderChooser.h"
#include "support/TestSupport.h"
#include "support/WidgetTesting.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace workspaceviewtesting {

// The counted catalogue, with ways to fill it.
class WorkspaceTestRepository final : public CountingWorkspaceRepository {
public:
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
