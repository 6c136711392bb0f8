/*
 * Keeps Web projects in memory by handing each call to the shared list. A save builds a complete
 * new entry around the id the list supplies, so a folder saved again keeps its id.
 */
#include "environments/web/InMemoryWebProjectRepository.h"

#include "environments/records/ProjectPathName.h"

InMemoryWebProjectRepository::InMemoryWebProjectRepository(ProjectClock now) : m_list(std::move(now)) {}

QList<WebProject> InMemoryWebProjectRepository::fetchProjects()
{
    return m_list.projects();
}

void InMemoryWebProjectRepository::save(const ScannedWebProject& project, const QString& codexProjectName)
{
    // The previous entry is ignored because nothing but its id survives. The values follow
    // WebProject's member order.
    m_list.saveByPath(project.projectPath, [&](const QUuid& id, const std::optional<WebProject>&, const QDateTime& now) {
        return WebProject{id, codexProjectName, projectPathName(project.projectPath), project.projectPath,
                          project.packageManager, project.scripts, now, project.chosenFolderPath};
    });
}

void InMemoryWebProjectRepository::updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
{
    m_list.updateCodexProjectName(id, codexProjectName);
}

void InMemoryWebProjectRepository::deleteProject(const QUuid& id)
{
    m_list.deleteProject(id);
}
