#pragma once

#include "ui/values/EnvironmentTarget.h"
#include "workspace/catalogue/CodexProject.h"

#include <QList>
#include <QWidget>

// Stands where a project target's tab goes until that tab is part of the screen: the target's
// heading over an empty panel. It takes the Codex projects a tab is given, so the screen feeds
// it as it will feed the tab.
class EnvironmentPanePlaceholder : public QWidget {
    Q_OBJECT
public:
    EnvironmentPanePlaceholder(EnvironmentTarget target, QList<CodexProject> codexProjects, QWidget* parent = nullptr);

    EnvironmentTarget target() const { return m_target; }
    const QList<CodexProject>& codexProjects() const { return m_codexProjects; }
    void setCodexProjects(const QList<CodexProject>& projects) { m_codexProjects = projects; }

private:
    EnvironmentTarget m_target;
    QList<CodexProject> m_codexProjects;
};
