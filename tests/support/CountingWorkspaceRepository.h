/*
 * Wraps an in-memory catalogue and forwards each repository call to it, so data behaves as it does
 * there while a test watches or breaks chosen calls. Two switches are read at the time of the call
 * and stay in force until the test turns them off again. Only fetching the workspace roots is
 * counted or made to fail as a load.
 */
#pragma once

#include "platform/store/ModelStoreError.h"
#include "workspace/store/InMemoryWorkspaceRepository.h"
#include "workspace/store/WorkspaceRepository.h"

// The catalogue in plain lists, whose reads (one per load) are counted and whose loads and
// deletions can be made to fail as a broken store would.
class CountingWorkspaceRepository : public WorkspaceRepository {
public:
    // Public, so a test can seed or inspect the data directly, without raising the count or
    // meeting an injected failure.
    InMemoryWorkspaceRepository lists;
    bool failingLoads = false;
    bool failingDeletions = false;
    int loads = 0;

    QList<WorkspaceRoot> fetchWorkspaceRoots() override
    {
        // Counted before the failure check, so a load that throws counts too: one failed fetch and
        // one successful retry leave `loads` at 2.
        ++loads;
        if (failingLoads)
            throw ModelStoreError(ModelStoreError::Kind::operationFailed, QStringLiteral("injected"));
        return lists.fetchWorkspaceRoots();
    }
    std::optional<WorkspaceRoot> workspaceRoot(const QUuid& id) override { return lists.workspaceRoot(id); }
    WorkspaceRoot saveWorkspaceRoot(const WorkspaceRoot& root) override { return lists.saveWorkspaceRoot(root); }
    void deleteWorkspaceRoot(const QUuid& id) override
    {
        // Thrown before the lists are touched, so the root is still there after a failed deletion.
        // `deactivateProject` does not look at this switch.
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
    void updateSessionSourceFile(const QUuid& id, const QString& sourceFilePath) override
    {
        lists.updateSessionSourceFile(id, sourceFilePath);
    }
    void applyDiscoveredProjects(const QList<DiscoveredCodexProject>& projects, const QList<WorkspaceRoot>& roots) override
    {
        lists.applyDiscoveredProjects(projects, roots);
    }
};
