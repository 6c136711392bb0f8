#pragma once

#include "environments/android/AndroidProjectRecord.h"
#include "environments/android/AndroidProjectRepository.h"
#include "environments/records/ProjectRecordStore.h"

// Android projects as AndroidProjectRecord in the object store, through a model context of its
// own. Reads afresh every time; each change is one transaction (see ProjectRecordStore).
class SqlAndroidProjectRepository final : public AndroidProjectRepository {
public:
    explicit SqlAndroidProjectRepository(ModelContext context, ProjectClock now = &projectSystemNow);

    QList<AndroidProject> fetchProjects() override;
    void save(const ScannedAndroidProject& project, const QString& codexProjectName) override;
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override;
    void deleteProject(const QUuid& id) override;

private:
    ProjectRecordStore<AndroidProjectRecord> m_store;
};
