/*
 * Translates between Android projects and their stored records: a save fills in a record with the
 * modules as bytes, and a fetch turns each record back into a value.
 */
#include "environments/android/SqlAndroidProjectRepository.h"

#include "environments/records/ProjectPathName.h"
#include "environments/records/StoredJSONList.h"

SqlAndroidProjectRepository::SqlAndroidProjectRepository(ModelContext context, ProjectClock now)
    : m_store(std::move(context), std::move(now))
{
}

QList<AndroidProject> SqlAndroidProjectRepository::fetchProjects()
{
    QList<AndroidProject> projects;
    // Appending in turn keeps the store's newest-first order.
    for (const AndroidProjectRecord& record : m_store.fetchNewestFirst())
        projects.append(record.value());
    return projects;
}

void SqlAndroidProjectRepository::save(const ScannedAndroidProject& project, const QString& codexProjectName)
{
    // Converted before the store is called, so the callback has only fields to assign.
    const QByteArray modulesData = StoredJSONList::write(project.modules);
    // Sets just these three fields; the path goes to the store as the key.
    m_store.saveByPath(project.projectPath, [&](AndroidProjectRecord& record) {
        record.codexProjectName = codexProjectName;
        record.projectFolderName = projectPathName(project.projectPath);
        record.modulesData = modulesData;
    });
}

void SqlAndroidProjectRepository::updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
{
    m_store.updateCodexProjectName(id, codexProjectName);
}

void SqlAndroidProjectRepository::deleteProject(const QUuid& id)
{
    m_store.deleteProject(id);
}
