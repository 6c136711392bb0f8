/*
 * Translates between MacProject values and stored records, leaving lookup, order and transactions
 * to the record store. Reading turns each record into a value; saving passes a callback that fills
 * in the record the store picks for the path. Nothing is caught here, so the store's errors reach
 * the caller.
 */
#include "environments/xcode/SqlMacProjectRepository.h"

#include "environments/records/ProjectPathName.h"
#include "environments/records/StoredJSONList.h"

SqlMacProjectRepository::SqlMacProjectRepository(ModelContext context, ProjectClock now)
    : m_store(std::move(context), std::move(now))
{
}

QList<MacProject> SqlMacProjectRepository::fetchProjects()
{
    QList<MacProject> projects;
    for (const MacProjectRecord& record : m_store.fetchNewestFirst())
        projects.append(record.value());
    return projects;
}

void SqlMacProjectRepository::save(const ScannedXcodeProject& project, const QString& codexProjectName,
                                   const std::optional<QByteArray>& bookmarkData)
{
    // Written before the store is entered, so the callback has only assignments left to do.
    const QByteArray schemesData = StoredJSONList::write(project.schemes);
    m_store.saveByPath(project.projectPath, [&](MacProjectRecord& record) {
        record.codexProjectName = codexProjectName;
        record.projectFileName = projectPathName(project.projectPath);
        record.schemesData = schemesData;
        // Assigning an absent bookmark would erase the stored one.
        if (bookmarkData)
            record.bookmarkData = bookmarkData;
    });
}

void SqlMacProjectRepository::updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
{
    m_store.updateCodexProjectName(id, codexProjectName);
}

void SqlMacProjectRepository::deleteProject(const QUuid& id)
{
    m_store.deleteProject(id);
}
