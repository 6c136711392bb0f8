/*
 * Keeps registered Xcode projects in memory by forwarding to a shared list. Only saving adds
 * logic, building the entry and choosing its bookmark.
 */
#include "environments/xcode/InMemoryMacProjectRepository.h"

#include "environments/records/ProjectPathName.h"

InMemoryMacProjectRepository::InMemoryMacProjectRepository(ProjectClock now) : m_list(std::move(now)) {}

QList<MacProject> InMemoryMacProjectRepository::fetchProjects()
{
    return m_list.projects();
}

void InMemoryMacProjectRepository::save(const ScannedXcodeProject& project, const QString& codexProjectName,
                                        const std::optional<QByteArray>& bookmarkData)
{
    m_list.saveByPath(project.projectPath, [&](const QUuid& id, const std::optional<MacProject>& previous,
                                               const QDateTime& now) {
        // A given bookmark wins, then the previous entry's, then none. Present but empty bytes
        // count as given and replace the old ones.
        const std::optional<QByteArray> bookmark = bookmarkData ? bookmarkData : previous ? previous->bookmarkData : std::nullopt;
        // Everything except the id, bookmark and time comes from this call, so a repeated save
        // replaces the schemes and does not merge them.
        return MacProject{id, codexProjectName, projectPathName(project.projectPath), project.projectPath,
                          project.schemes, bookmark, now};
    });
}

void InMemoryMacProjectRepository::updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
{
    m_list.updateCodexProjectName(id, codexProjectName);
}

void InMemoryMacProjectRepository::deleteProject(const QUuid& id)
{
    m_list.deleteProject(id);
}
