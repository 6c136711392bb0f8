/*
 * Default lookups for repositories that offer only the full listings. They inherit the listings'
 * order and filters, so retired entries are not found.
 */
#include "workspace/store/WorkspaceRepository.h"

// A repository without lookups of its own finds them in its full listing.

QList<CodexSession> WorkspaceRepository::fetchSessionsOfProject(const QUuid& projectID)
{
    QList<CodexSession> kept;
    // Iterating the returned list as non-const detaches it from any shared copy, so moving
    // elements out leaves other holders' lists intact.
    for (CodexSession& session : fetchSessions()) {
        if (session.projectID == projectID)
            kept.append(std::move(session));
    }
    return kept;
}

std::optional<CodexProject> WorkspaceRepository::fetchProject(const QUuid& id)
{
    for (CodexProject& project : fetchProjects()) {
        if (project.id == id)
            return std::move(project);
    }
    return std::nullopt;
}

std::optional<CodexSession> WorkspaceRepository::fetchSession(const QUuid& id)
{
    for (CodexSession& session : fetchSessions()) {
        if (session.id == id)
            return std::move(session);
    }
    return std::nullopt;
}
