#pragma once

#include "environments/records/ProjectRecordStore.h"
#include "environments/web/WebProjectRecord.h"
#include "environments/web/WebProjectRepository.h"

// Web projects as WebProjectRecord in the object store, through a model context of its own.
// Reads afresh every time; each change is one transaction (see ProjectRecordStore), so a failed
// save leaves nothing pending behind it.
class SqlWebProjectRepository final : public WebProjectRepository {
public:
    explicit SqlWebProjectRepository(ModelContext context, ProjectClock now = &projectSystemNow);

    QList<WebProject> fetchProjects() override;
    void save(const ScannedWebProject& project, const QString& codexProjectName) override;
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override;
    void deleteProject(const QUuid& id) override;

private:
    ProjectRecordStore<WebProjectRecord> m_store;
};
