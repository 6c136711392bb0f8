#pragma once

#include "environments/records/InMemoryProjectList.h"
#include "environments/web/WebProjectRepository.h"

// Web projects in a list, newest first, starting empty; nothing is kept past the process.
// Unlike the store, every save puts its project first, also among equal `addedAt`, and a
// delete removes every entry with the id.
class InMemoryWebProjectRepository final : public WebProjectRepository {
public:
    explicit InMemoryWebProjectRepository(ProjectClock now = &projectSystemNow);

    QList<WebProject> fetchProjects() override;
    void save(const ScannedWebProject& project, const QString& codexProjectName) override;
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override;
    void deleteProject(const QUuid& id) override;

private:
    InMemoryProjectList<WebProject> m_list;
};
