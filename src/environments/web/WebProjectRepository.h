#pragma once

#include "environments/web/ScannedWebProject.h"
#include "environments/web/WebProject.h"

#include <QList>
#include <QString>
#include <QUuid>

// Where registered Web projects are kept: SqlWebProjectRepository in the object store,
// InMemoryWebProjectRepository for "--ui-testing". Synchronous, main thread only; the
// store-backed one throws the store's error unchanged, the in-memory one never throws.
class WebProjectRepository {
public:
    virtual ~WebProjectRepository() = default;

    // Newest `addedAt` first.
    virtual QList<WebProject> fetchProjects() = 0;
    // Upserts by the project's path, compared as exact text: a folder saved again keeps its id,
    // takes the new name, folder name, package manager, scripts and chosen folder, and its
    // `addedAt` becomes now.
    virtual void save(const ScannedWebProject& project, const QString& codexProjectName) = 0;
    // Changes the association only (`addedAt` and the order stay). An unknown id does nothing.
    virtual void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) = 0;
    // An unknown id does nothing.
    virtual void deleteProject(const QUuid& id) = 0;
};
