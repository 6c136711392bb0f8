/*
 * Keeps Android projects in memory by handing reads, renames and deletes to a shared list type,
 * and by turning each scan into a project when it is saved.
 */
#include "environments/android/InMemoryAndroidProjectRepository.h"

#include "environments/records/ProjectPathName.h"

InMemoryAndroidProjectRepository::InMemoryAndroidProjectRepository(ProjectClock now) : m_list(std::move(now)) {}

QList<AndroidProject> InMemoryAndroidProjectRepository::fetchProjects()
{
    return m_list.projects();
}

void InMemoryAndroidProjectRepository::save(const ScannedAndroidProject& project, const QString& codexProjectName)
{
    // The list supplies the id and time. The optional project it also passes is ignored, so the
    // names, path and modules come wholly from this call.
    m_list.saveByPath(project.projectPath, [&](const QUuid& id, const std::optional<AndroidProject>&, const QDateTime& now) {
        return AndroidProject{id, codexProjectName, projectPathName(project.projectPath), project.projectPath,
                              project.modules, now};
    });
}

void InMemoryAndroidProjectRepository::updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
{
    m_list.updateCodexProjectName(id, codexProjectName);
}

void InMemoryAndroidProjectRepository::deleteProject(const QUuid& id)
{
    m_list.deleteProject(id);
}
