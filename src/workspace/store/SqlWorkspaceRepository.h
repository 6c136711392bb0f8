#pragma once

#include "platform/store/ModelContext.h"
#include "workspace/store/WorkspaceRepository.h"

// The catalogue in the object store, as WorkspaceRootRecord, CodexProjectRecord and
// CodexSessionRecord, through a model context of its own (never shared with another service).
// Caches only the list of workspace roots (what a phone asks for most), kept while no save through
// any context has written the roots table; every other operation reads afresh. Every operation that changes something saves
// at its end, in one transaction: when the store fails, the operation throws ModelStoreError
// and nothing of it is kept, so a failed change never rides along with a later save.
// Main thread only.
class SqlWorkspaceRepository final : public WorkspaceRepository {
public:
    explicit SqlWorkspaceRepository(ModelContext context, Clock now = &WorkspaceRepository::systemNow);

    QList<WorkspaceRoot> fetchWorkspaceRoots() override;
    std::optional<WorkspaceRoot> workspaceRoot(const QUuid& id) override;
    WorkspaceRoot saveWorkspaceRoot(const WorkspaceRoot& root) override;
    void deleteWorkspaceRoot(const QUuid& id) override;

    QList<CodexProject> fetchProjects() override;
    QList<QUuid> fetchProjectIDs() override;
    void saveProject(const CodexProject& project) override;
    void deactivateProject(const QUuid& id) override;

    QList<CodexSession> fetchSessions() override;
    QList<CodexSession> fetchSessionsOfProject(const QUuid& projectID) override;
    std::optional<CodexSession> fetchSession(const QUuid& id) override;
    std::optional<CodexProject> fetchProject(const QUuid& id) override;
    void saveSession(const CodexSession& session) override;
    void updateSession(const QUuid& id, const std::optional<QString>& providerSessionID,
                       std::optional<CodexSessionState> state, const std::optional<QString>& modelID,
                       const std::optional<QString>& modelLevelID, const std::optional<QString>& takeoverByDeviceID,
                       const std::optional<QDateTime>& takeoverExpiresAt) override;
    void updateSessionSourceFile(const QUuid& id, const QString& sourceFilePath) override;
    void applyDiscoveredProjects(const QList<DiscoveredCodexProject>& projects,
                                 const QList<WorkspaceRoot>& roots) override;

    // The repository's own context, for the scan reconciliation.
    ModelContext& context() { return m_context; }

private:
    ModelContext m_context;
    Clock m_now;
    // The roots as last read, and the roots table's write count then.
    std::optional<QList<WorkspaceRoot>> m_roots;
    quint64 m_rootsWrites = 0;
};
