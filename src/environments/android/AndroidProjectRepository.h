#pragma once

#include "environments/android/AndroidProject.h"
#include "environments/android/ScannedAndroidProject.h"

#include <QList>
#include <QString>
#include <QUuid>

// Where registered Android projects are kept: SqlAndroidProjectRepository in the object store,
// InMemoryAndroidProjectRepository for "--ui-testing". Synchronous, main thread only; the
// store-backed one throws the store's error unchanged, the in-memory one never throws.
class AndroidProjectRepository {
public:
    virtual ~AndroidProjectRepository() = default;

    // Newest `addedAt` first.
    virtual QList<AndroidProject> fetchProjects() = 0;
    // Upserts by the project's path, compared as exact text: a folder saved again keeps its id,
    // takes the new name, folder name and modules, and its `addedAt` becomes now.
    virtual void save(const ScannedAndroidProject& project, const QString& codexProjectName) = 0;
    // Changes the association only (`addedAt` and the order stay). An unknown id does nothing.
    virtual void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) = 0;
    // An unknown id does nothing.
    virtual void deleteProject(const QUuid& id) = 0;
};
