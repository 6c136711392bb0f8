#pragma once

#include "environments/records/ProjectClock.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

// What the three in-memory project repositories share: a list kept newest first, where a save
// puts its project at the front. Never throws. Main thread only.
//
// `Project` has the members id (QUuid), codexProjectName and projectPath (QString).
template <class Project>
class InMemoryProjectList {
public:
    explicit InMemoryProjectList(ProjectClock now) : m_now(std::move(now)) {}

    const QList<Project>& projects() const { return m_projects; }

    // `build(id, previous, now)` makes the new entry, with the id of the first entry under
    // `path` (or a new one) and that entry as `previous` (std::optional<Project>); every entry
    // under `path` is then replaced by it, at the front.
    template <class Build>
    void saveByPath(const QString& path, Build&& build)
    {
        std::optional<Project> previous;
        for (const Project& project : std::as_const(m_projects)) {
            if (project.projectPath == path) {
                previous = project;
                break;
            }
        }
        const QUuid id = previous ? previous->id : QUuid::createUuid();
        Project saved = build(id, previous, m_now());
        m_projects.removeIf([&](const Project& project) { return project.projectPath == path; });
        m_projects.prepend(std::move(saved));
    }

    // Renames the first entry with the id in place. An unknown id does nothing.
    void updateCodexProjectName(const QUuid& id, const QString& codexProjectName)
    {
        for (Project& project : m_projects) {
            if (project.id == id) {
                project.codexProjectName = codexProjectName;
                return;
            }
        }
    }

    // Removes every entry with the id.
    void deleteProject(const QUuid& id)
    {
        m_projects.removeIf([&](const Project& project) { return project.id == id; });
    }

private:
    QList<Project> m_projects;
    ProjectClock m_now;
};
