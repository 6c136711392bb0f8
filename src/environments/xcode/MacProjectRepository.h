#pragma once

#include "environments/xcode/MacProject.h"
#include "environments/xcode/ScannedXcodeProject.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Where registered Xcode projects are kept: SqlMacProjectRepository in the object store,
// InMemoryMacProjectRepository for "--ui-testing". Synchronous, main thread only; the
// store-backed one throws the store's error unchanged, the in-memory one never throws.
class MacProjectRepository {
public:
    virtual ~MacProjectRepository() = default;

    // Newest `addedAt` first.
    virtual QList<MacProject> fetchProjects() = 0;
    // Upserts by the bundle's path, compared as exact text: a bundle saved again keeps its id,
    // takes the new name, file name and schemes, and its `addedAt` becomes now. A save without
    // a bookmark keeps the one already stored; one with a bookmark replaces it.
    virtual void save(const ScannedXcodeProject& project, const QString& codexProjectName,
                      const std::optional<QByteArray>& bookmarkData) = 0;
    // Changes the association only (`addedAt` and the order stay). An unknown id does nothing.
    virtual void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) = 0;
    // An unknown id does nothing.
    virtual void deleteProject(const QUuid& id) = 0;
};
