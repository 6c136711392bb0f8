#pragma once

#include "environments/android/AndroidProjectRepository.h"
#include "environments/records/InMemoryProjectList.h"

// Android projects in a list, newest first, starting empty; nothing is kept past the process.
// Unlike the store, every save puts its project first, also among equal `addedAt`, and a
// delete removes every entry with the id.
class InMemoryAndroidProjectRepository final : public AndroidProjectRepository {
public:
    explicit InMemoryAndroidProjectRepository(ProjectClock now = &projectSystemNow);

    QList<AndroidProject> fetchProjects() override;
    void save(const ScannedAndroidProject& project, const QString& codexProjectName) override;
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override;
    void deleteProject(const QUuid& id) override;

private:
    InMemoryProjectList<AndroidProject> m_list;
};
