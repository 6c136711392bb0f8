#pragma once

#include "environments/records/InMemoryProjectList.h"
#include "environments/xcode/MacProjectRepository.h"

// Xcode projects in a list, newest first, starting empty; nothing is kept past the process.
// Bookmarks follow the store's rule (a save without one keeps the one held). Unlike the store,
// every save puts its project first, also among equal `addedAt`, and a delete removes every
// entry with the id.
class InMemoryMacProjectRepository final : public MacProjectRepository {
public:
    explicit InMemoryMacProjectRepository(ProjectClock now = &projectSystemNow);

    QList<MacProject> fetchProjects() override;
    void save(const ScannedXcodeProject& project, const QString& codexProjectName,
              const std::optional<QByteArray>& bookmarkData) override;
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName) override;
    void deleteProject(const QUuid& id) override;

private:
    InMemoryProjectList<MacProject> m_list;
};
