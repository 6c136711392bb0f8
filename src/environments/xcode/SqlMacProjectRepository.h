#pragma once

#include "environments/records/ProjectRecordStore.h"
#include "environments/xcode/MacProjectRecord.h"
#include "environments/xcode/MacProjectRepository.h"

// Xcode projects as MacProjectRecord in the object store, through a model context of its own.
// Reads afresh every time; each change is one transaction (see ProjectRecordStore).
class SqlMacProjectRepository final : public MacProjectRepository {
public:
    explicit SqlMacProjectRepository(ModelContext context, ProjectClock now = &projectSystemNow);

    QList<MacProject> fetchProjects() override;
    void save(const ScannedXcodeProject& project, const QString& codexProjectName,
              const std::optional<QByteArray>& bookmarkData) override;
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override;
    void deleteProject(const QUuid& id) override;

private:
    ProjectRecordStore<MacProjectRecord> m_store;
};
