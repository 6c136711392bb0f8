/*
 * Keeps workspace roots, projects and sessions in lists in memory and answers repository calls
 * from them. The records are linked by id alone, a session to its project and a project to its
 * root, so deletes follow these links by hand. Inactive projects and Unavailable sessions stay in
 * their lists but are left out of the fetched listings. Scan results enter through
 * applyDiscoveredProjects, which matches projects by path and sessions by provider session id, so
 * that known records keep their ids.
 */
#include "workspace/store/InMemoryWorkspaceRepository.h"

#include "workspace/catalogue/CatalogueText.h"

#include <QSet>

#include <algorithm>

QList<WorkspaceRoot> InMemoryWorkspaceRepository::fetchWorkspaceRoots()
{
    return roots;
}

std::optional<WorkspaceRoot> InMemoryWorkspaceRepository::workspaceRoot(const QUuid& id)
{
    for (const WorkspaceRoot& root : roots) {
        if (root.id == id)
            return root;
    }
    return std::nullopt;
}

// The path decides what is replaced: a root stored under the same path is dropped, whatever its
// id, and the new one goes to the end of the list.
WorkspaceRoot InMemoryWorkspaceRepository::saveWorkspaceRoot(const WorkspaceRoot& root)
{
    roots.removeIf([&](const WorkspaceRoot& kept) { return sameCatalogueText(kept.path, root.path); });
    roots.append(root);
    return root;
}

void InMemoryWorkspaceRepository::deleteWorkspaceRoot(const QUuid& id)
{
    roots.removeIf([&](const WorkspaceRoot& root) { return root.id == id; });
    // Collected before the projects are removed, since a session holds only its projectID and
    // could not be traced to the root afterwards.
    QSet<QUuid> projectIDs;
    for (const CodexProject& project : projects) {
        if (project.workspaceRootID == id)
            projectIDs.insert(project.id);
    }
    projects.removeIf([&](const CodexProject& project) { return project.workspaceRootID == id; });
    sessions.removeIf([&](const CodexSession& session) { return projectIDs.contains(session.projectID); });
}

QList<CodexProject> InMemoryWorkspaceRepository::fetchProjects()
{
    QList<CodexProject> listed;
    std::copy_if(projects.cbegin(), projects.cend(), std::back_inserter(listed),
                 [](const CodexProject& project) { return project.isActive; });
    // Newest first; the stable sort leaves projects with equal times in stored order.
    std::stable_sort(listed.begin(), listed.end(), [](const CodexProject& a, const CodexProject& b) {
        return a.lastActivityAt > b.lastActivityAt;
    });
    return listed;
}

QList<QUuid> InMemoryWorkspaceRepository::fetchProjectIDs()
{
    QList<QUuid> ids;
    for (const CodexProject& project : projects)
        ids.append(project.id);
    return ids;
}

// Can replace two records at once: with project 1 at /a and project 2 at /b stored, saving project
// 1 at /b removes both, leaving one record for that id and path.
void InMemoryWorkspaceRepository::saveProject(const CodexProject& project)
{
    projects.removeIf([&](const CodexProject& kept) {
        return kept.id == project.id || sameCatalogueText(kept.canonicalPath, project.canonicalPath);
    });
    projects.append(project);
}

// The project keeps its record and id, so a later scan that finds its path makes it active again
// under the same id. Its sessions are removed outright and would come back with new ids.
void InMemoryWorkspaceRepository::deactivateProject(const QUuid& id)
{
    const QDateTime now = m_now();
    for (CodexProject& project : projects) {
        if (project.id == id) {
            project.isActive = false;
            project.lastActivityAt = now;
        }
    }
    sessions.removeIf([&](const CodexSession& session) { return session.projectID == id; });
}

QList<CodexSession> InMemoryWorkspaceRepository::fetchSessions()
{
    QList<CodexSession> listed;
    std::copy_if(sessions.cbegin(), sessions.cend(), std::back_inserter(listed),
                 [](const CodexSession& session) { return session.state != CodexSessionState::Unavailable; });
    std::stable_sort(listed.begin(), listed.end(), [](const CodexSession& a, const CodexSession& b) {
        return a.lastActivityAt > b.lastActivityAt;
    });
    return listed;
}

void InMemoryWorkspaceRepository::saveSession(const CodexSession& session)
{
    sessions.append(session);
}

// An absent providerSessionID, state, modelID or modelLevelID means "keep the stored value", so
// this call cannot clear them. An unknown id changes nothing.
void InMemoryWorkspaceRepository::updateSession(const QUuid& id, const std::optional<QString>& providerSessionID,
                                                std::optional<CodexSessionState> state,
                                                const std::optional<QString>& modelID,
                                                const std::optional<QString>& modelLevelID,
                                                const std::optional<QString>& takeoverByDeviceID,
                                                const std::optional<QDateTime>& takeoverExpiresAt)
{
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const CodexSession& session) { return session.id == id; });
    if (found == sessions.end())
        return;
    CodexSession updated = *found;
    if (providerSessionID)
        updated.providerSessionID = *providerSessionID;
    if (state)
        updated.state = *state;
    if (modelID)
        updated.modelID = modelID;
    if (modelLevelID)
        updated.modelLevelID = modelLevelID;
    // Unlike the fields above, the takeover pair is written as given: absent values clear it, so a
    // caller that wants to keep a takeover must pass it again.
    updated.takeoverByDeviceID = takeoverByDeviceID;
    updated.takeoverExpiresAt = takeoverExpiresAt;
    updated.lastActivityAt = m_now();
    *found = updated;
}

void InMemoryWorkspaceRepository::updateSessionSourceFile(const QUuid& id, const QString& sourceFilePath)
{
    for (CodexSession& session : sessions) {
        if (session.id == id)
            session.sourceFilePath = sourceFilePath;
    }
}

void InMemoryWorkspaceRepository::applyDiscoveredProjects(const QList<DiscoveredCodexProject>& discovered,
                                                          const QList<WorkspaceRoot>& givenRoots)
{
    // Built from the roots passed in, not the stored ones. Projects of other roots keep their
    // isActive unless the scan found their path.
    QSet<QUuid> enabledRoots;
    for (const WorkspaceRoot& root : givenRoots) {
        if (root.isEnabled)
            enabledRoots.insert(root.id);
    }
    // Everything of an enabled root starts out retired; what the scan finds comes back below.
    for (CodexProject& project : projects) {
        if (enabledRoots.contains(project.workspaceRootID))
            project.isActive = false;
    }

    for (const DiscoveredCodexProject& found : discovered) {
        const auto stored = std::find_if(projects.cbegin(), projects.cend(), [&](const CodexProject& project) {
            return sameCatalogueText(project.canonicalPath, found.canonicalPath);
        });
        // The id and creation time are copied out before removeIf, which can invalidate the
        // iterator. Reusing the id keeps sessions that refer to the project attached to it.
        const QUuid projectID = stored != projects.cend() ? stored->id : QUuid::createUuid();
        const QDateTime projectCreatedAt = stored != projects.cend() ? stored->createdAt : m_now();
        projects.removeIf([&](const CodexProject& project) {
            return sameCatalogueText(project.canonicalPath, found.canonicalPath);
        });
        projects.append(CodexProject{projectID, found.workspaceRootID, found.canonicalPath, found.name, true,
                                     found.lastActivityAt, projectCreatedAt});

        for (const DiscoveredCodexSession& foundSession : found.sessions) {
            // The search spans the sessions of all projects, so one whose folder changed moves to
            // the new project with its id instead of being added twice.
            const auto matches = [&](const CodexSession& session) {
                return sameCatalogueText(session.providerSessionID, foundSession.providerSessionID);
            };
            const auto kept = std::find_if(sessions.cbegin(), sessions.cend(), matches);
            CodexSession session{QUuid::createUuid(),
                                 projectID,
                                 foundSession.providerSessionID,
                                 foundSession.title,
                                 CodexSessionState::Restorable,
                                 foundSession.sourceFilePath,
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt,
                                 foundSession.lastActivityAt,
                                 QDateTime()};
            if (kept != sessions.cend()) {
                session.id = kept->id;
                // Live is the one state that survives; any other, Unavailable included, becomes
                // Restorable, which lists the session again.
                if (kept->state == CodexSessionState::Live)
                    session.state = CodexSessionState::Live;
                session.modelID = kept->modelID;
                session.modelLevelID = kept->modelLevelID;
                session.takeoverByDeviceID = kept->takeoverByDeviceID;
                session.takeoverExpiresAt = kept->takeoverExpiresAt;
                session.createdAt = kept->createdAt;
            } else {
                session.createdAt = m_now();
            }
            // Must follow the copying from kept, whose iterator the removal can invalidate.
            // Several sessions with this provider id collapse into one that carries the first
            // one's id.
            sessions.removeIf(matches);
            sessions.append(session);
        }
    }
}
