/*
 * Turns Web projects into stored records and back on top of the shared record store. A save writes
 * the scripts as JSON and fills the record that the store found or created. A fetch converts each
 * record in the order the store returns it.
 */
#include "environments/web/SqlWebProjectRepository.h"

#include "environments/records/ProjectPathName.h"
#include "environments/records/StoredJSONList.h"

SqlWebProjectRepository::SqlWebProjectRepository(ModelContext context, ProjectClock now)
    : m_store(std::move(context), std::move(now))
{
}

QList<WebProject> SqlWebProjectRepository::fetchProjects()
{
    QList<WebProject> projects;
    for (const WebProjectRecord& record : m_store.fetchNewestFirst())
        projects.append(record.value());
    return projects;
}

void SqlWebProjectRepository::save(const ScannedWebProject& project, const QString& codexProjectName)
{
    const QByteArray scriptsData = StoredJSONList::write(project.scripts);
    // The id, projectPath and addedAt are not set here: saveByPath sets the first two before this
    // call, for a new record, and addedAt after it.
    m_store.saveByPath(project.projectPath, [&](WebProjectRecord& record) {
        record.codexProjectName = codexProjectName;
        record.projectFolderName = projectPathName(project.projectPath);
        record.packageManagerRawValue = rawValue(project.packageManager);
        record.scriptsData = scriptsData;
        record.chosenFolderPath = project.chosenFolderPath;
    });
}

void SqlWebProjectRepository::updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
{
    m_store.updateCodexProjectName(id, codexProjectName);
}

void SqlWebProjectRepository::deleteProject(const QUuid& id)
{
    m_store.deleteProject(id);
}
