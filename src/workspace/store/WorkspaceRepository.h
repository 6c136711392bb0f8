#pragma once

#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/scanner/DiscoveredCodexProject.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

// The one storage interface of the workspace catalogue: workspace roots, Codex projects and
// Codex sessions go in and come out as values. SqlWorkspaceRepository keeps them in the object
// store; InMemoryWorkspaceRepository (for "--ui-testing") keeps plain lists and differs from the
// store where its header says. One instance is shared by every user, on the main thread; every
// operation is synchronous. The store-backed one throws the store's error unchanged.
//
// Listings leave out retired entries: a project that is not active and a session that is not
// available are not listed, so callers that look them up by id in the listings do not find them.
// Paths are matched in one normalised form (workspace/CatalogueText.h).
class WorkspaceRepository {
public:
    // Where "now" comes from for the stamps the repository writes itself; tests fix it.
    using Clock = std::function<QDateTime()>;
    static QDateTime systemNow() { return QDateTime::currentDateTimeUtc(); }

    virtual ~WorkspaceRepository() = default;

    // Every root, enabled or not: oldest createdAt first in the store, insertion order in memory.
    virtual QList<WorkspaceRoot> fetchWorkspaceRoots() = 0;
    virtual std::optional<WorkspaceRoot> workspaceRoot(const QUuid& id) = 0;
    // Keeps one root per path. Returns the root as it now stands: in the store a root already
    // kept under the same path keeps its id and createdAt (and its bookmark when the value has
    // none), so callers must report the returned id, not the one they passed.
    virtual WorkspaceRoot saveWorkspaceRoot(const WorkspaceRoot& root) = 0;
    // Deletes the root with its projects, active or not, and every session of those projects.
    // An unknown id is no error.
    virtual void deleteWorkspaceRoot(const QUuid& id) = 0;

    // Active projects only, newest lastActivityAt first.
    virtual QList<CodexProject> fetchProjects() = 0;
    // The active project with this id, or nothing; the store reads that one record by its key.
    virtual std::optional<CodexProject> fetchProject(const QUuid& id);
    // The id of every project kept, active or retired (a retired one may come back with a later
    // scan), in no particular order.
    virtual QList<QUuid> fetchProjectIDs() = 0;
    virtual void saveProject(const CodexProject& project) = 0;
    // Retires the project and its sessions. An unknown id is no error.
    virtual void deactivateProject(const QUuid& id) = 0;

    // Listed sessions only, newest lastActivityAt first.
    virtual QList<CodexSession> fetchSessions() = 0;
    // The listed sessions of one project, newest lastActivityAt first. The store reads only
    // those, through an index, so the cost follows what is returned, not the catalogue.
    virtual QList<CodexSession> fetchSessionsOfProject(const QUuid& projectID);
    // The listed session with this id, or nothing; the store reads that one record by its key.
    virtual std::optional<CodexSession> fetchSession(const QUuid& id);
    virtual void saveSession(const CodexSession& session) = 0;
    // For the session with this id: each of providerSessionID, state, modelID and modelLevelID
    // replaces its field when given and keeps it when absent; the two takeover fields are always
    // written as given (absent clears them); lastActivityAt becomes now. An unknown id is no
    // error and changes nothing.
    virtual void updateSession(const QUuid& id, const std::optional<QString>& providerSessionID,
                               std::optional<CodexSessionState> state, const std::optional<QString>& modelID,
                               const std::optional<QString>& modelLevelID,
                               const std::optional<QString>& takeoverByDeviceID,
                               const std::optional<QDateTime>& takeoverExpiresAt) = 0;
    // The Codex session file of the session with this id becomes `sourceFilePath`; nothing else
    // changes. An unknown id is no error and changes nothing.
    virtual void updateSessionSourceFile(const QUuid& id, const QString& sourceFilePath) = 0;

    // Merges one scan of the Codex data folder into the catalogue: projects are matched by
    // canonical path and sessions by Codex session id, whatever project they were stored under;
    // found ones are updated, unknown ones created. `roots` are the roots as the caller holds
    // them; only their id and isEnabled are read. The store retires what lies outside the
    // enabled roots (inactive projects, unavailable sessions), leaves what lies inside and was
    // not found as it was, stamps the enabled roots' lastScannedAt with one scan time and saves
    // once, all or nothing. The in-memory lists follow their own rules (see its header).
    virtual void applyDiscoveredProjects(const QList<DiscoveredCodexProject>& projects,
                                         const QList<WorkspaceRoot>& roots) = 0;
};
