#pragma once

#include "workspace/store/WorkspaceRepository.h"

// The catalogue in three plain lists, empty at every launch, for "--ui-testing". Never throws.
// Where it differs from the store:
// - saveWorkspaceRoot replaces any root with the same path by the value as given (its own id,
//   createdAt and bookmark) and moves it to the end; a value with a kept id but a new path
//   leaves two roots with that id.
// - saveProject replaces every project with the same id or the same path.
// - deactivateProject stamps the project's lastActivityAt with now and removes the sessions of
//   that project id from the list (even when no such project exists) instead of marking them.
// - fetchSessions leaves out sessions whose state is unavailable (the store lists by its
//   availability flag instead), so saving or updating a session to unavailable hides it.
// - saveSession appends: saving one id twice gives two entries.
// - Equal sort keys keep list order.
// - applyDiscoveredProjects retires by absence instead of by root: every project of an enabled
//   root becomes inactive, then each found project and session replaces every entry with its
//   path or Codex session id (keeping the first one's id, createdAt, model choice and takeover)
//   and moves to the end; a found session stays live when it was, and is restorable otherwise.
//   Projects of other roots, sessions nobody found and the roots themselves are left alone.
// Main thread only.
class InMemoryWorkspaceRepository final : public WorkspaceRepository {
public:
    explicit InMemoryWorkspaceRepository(Clock now = &WorkspaceRepository::systemNow) : m_now(std::move(now)) {}

    QList<WorkspaceRoot> fetchWorkspaceRoots() override;
    std::optional<WorkspaceRoot> workspaceRoot(const QUuid& id) override;
    WorkspaceRoot saveWorkspaceRoot(const WorkspaceRoot& root) override;
    void deleteWorkspaceRoot(const QUuid& id) override;

    QList<CodexProject> fetchProjects() override;
    QList<QUuid> fetchProjectIDs() override;
    void saveProject(const CodexProject& project) override;
    void deactivateProject(const QUuid& id) override;

    QList<CodexSession> fetchSessions() override;
    void saveSession(const CodexSession& session) override;
    void updateSession(const QUuid& id, const std::optional<QString>& providerSessionID,
                       std::optional<CodexSessionState> state, const std::optional<QString>& modelID,
                       const std::optional<QString>& modelLevelID, const std::optional<QString>& takeoverByDeviceID,
                       const std::optional<QDateTime>& takeoverExpiresAt) override;
    void updateSessionSourceFile(const QUuid& id, const QString& sourceFilePath) override;
    void applyDiscoveredProjects(const QList<DiscoveredCodexProject>& projects,
                                 const QList<WorkspaceRoot>& roots) override;

    // The lists as kept, for the scan reconciliation.
    QList<WorkspaceRoot> roots;
    QList<CodexProject> projects;
    QList<CodexSession> sessions;

private:
    Clock m_now;
};
