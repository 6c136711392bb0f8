#pragma once

#include "ui/environment/sheets/CodexProjectEditSheet.h"
#include "ui/environment/list/ProjectTab.h"
#include "ui/environment/flows/ProjectTabFlows.h"
#include "ui/widgets/FlagPresenter.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <optional>
#include <utility>

// One project tab over its view model (which the main window owns and which outlives the tab):
// loads the view model's projects each time it is shown, redraws its rows whenever the list
// changes, and presents, in this order, the batch association sheet, a project's detail sheet,
// the association edit sheet, the duplicate alert and the import-error alert. The sheets of one
// project hold a copy of it as it was when its button was pressed. A row's delete button
// deletes at once, without asking. Main thread.
template <class Kind>
class ProjectTabFor final : public ProjectTab {
public:
    using ViewModel = typename Kind::ViewModel;
    using Project = typename Kind::Project;

    ProjectTabFor(ViewModel& viewModel, QList<CodexProject> codexProjects, ProjectTabFlows<Kind> flows,
                  QWidget* parent = nullptr)
        : ProjectTab(Kind::texts(), Kind::columns(), std::move(codexProjects), parent),
          m_viewModel(viewModel),
          m_flows(std::move(flows))
    {
        connect(&m_viewModel, &ViewModel::projectsChanged, this, [this] { redrawRows(); });
        m_batchPresenter = new FlagPresenter(
            &m_viewModel, &ViewModel::isPresentingBatchSelectionChanged,
            [this] { return m_viewModel.isPresentingBatchSelection(); },
            [this](bool value) { m_viewModel.setPresentingBatchSelection(value); },
            [this]() -> QDialog* {
                return m_flows.batchSheet ? m_flows.batchSheet(m_viewModel, this->codexProjects(), this) : nullptr;
            },
            this);
        m_duplicatePresenter = new FlagPresenter(
            &m_viewModel, &ViewModel::isShowingDuplicateProjectAlertChanged,
            [this] { return m_viewModel.isShowingDuplicateProjectAlert(); },
            [this](bool value) { m_viewModel.setShowingDuplicateProjectAlert(value); },
            [this]() -> QDialog* { return m_flows.duplicateAlert ? m_flows.duplicateAlert(this) : nullptr; }, this);
        m_importErrorPresenter = new FlagPresenter(
            &m_viewModel, &ViewModel::isShowingImportErrorChanged,
            [this] { return m_viewModel.isShowingImportError(); },
            [this](bool value) { m_viewModel.setShowingImportError(value); },
            [this]() -> QDialog* { return m_flows.importErrorAlert ? m_flows.importErrorAlert(this) : nullptr; }, this);
        redrawRows();
    }

    ViewModel& viewModel() const { return m_viewModel; }
    // The project whose detail sheet is open, and that sheet.
    const std::optional<Project>& selectedProject() const { return m_selectedProject; }
    QDialog* detailSheet() const { return m_detailSheet; }
    // The project whose association edit sheet is open, and that sheet.
    const std::optional<Project>& editingProject() const { return m_editingProject; }
    CodexProjectEditSheet* editSheet() const { return m_editSheet; }
    QDialog* batchSheet() const { return m_batchPresenter->dialog(); }
    QDialog* duplicateAlert() const { return m_duplicatePresenter->dialog(); }
    QDialog* importErrorAlert() const { return m_importErrorPresenter->dialog(); }

protected:
    void loadProjects() override { m_viewModel.loadProjects(); }

    void redrawRows() override
    {
        QList<RowEntry> entries;
        for (const Project& project : m_viewModel.projects()) {
            ProjectRowActions actions;
            // Each action keeps the project as it was when its row was built.
            actions.onDelete = [viewModel = &m_viewModel, id = project.id] { viewModel->deleteProject(id); };
            actions.onMore = [this, project] { openDetailSheet(project); };
            actions.onEdit = [this, project] { openEditSheet(project); };
            entries.append(RowEntry{project.id, Kind::cells(project), std::move(actions)});
        }
        showRows(entries);
    }

    void addProject() override
    {
        if (m_flows.addProject)
            m_flows.addProject(m_viewModel, this);
    }

    void scanProjects() override
    {
        if (m_flows.scanProjects)
            m_flows.scanProjects(m_viewModel, this);
    }

    void codexProjectsChanged() override
    {
        if (m_editSheet)
            m_editSheet->setCodexProjects(codexProjects());
    }

private:
    void openDetailSheet(const Project& project)
    {
        if (m_detailSheet || !m_flows.detailSheet)
            return;
        QDialog* sheet = m_flows.detailSheet(project, this);
        if (!sheet)
            return;
        m_selectedProject = project;
        present(sheet, m_detailSheet, [this] { m_selectedProject.reset(); });
    }

    void openEditSheet(const Project& project)
    {
        if (m_editSheet)
            return;
        m_editingProject = project;
        auto* sheet = new CodexProjectEditSheet(
            Kind::projectName(project), project.projectPath, codexProjects(), project.codexProjectName,
            [viewModel = &m_viewModel, id = project.id](const CodexProject& codexProject) {
                viewModel->updateCodexProject(id, codexProject);
            },
            this);
        present(sheet, m_editSheet, [this] { m_editingProject.reset(); });
    }

    // Opens a sheet that ends itself; once it has ended, the state that presented it is reset.
    template <class Sheet, class Reset>
    void present(Sheet* sheet, QPointer<Sheet>& slot, Reset reset)
    {
        slot = sheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        connect(sheet, &QDialog::finished, this, [this, sheet, &slot, reset] {
            if (slot == sheet)
                slot = nullptr;
            reset();
        });
        sheet->open();
    }

    ViewModel& m_viewModel;
    ProjectTabFlows<Kind> m_flows;
    std::optional<Project> m_selectedProject;
    std::optional<Project> m_editingProject;
    QPointer<QDialog> m_detailSheet;
    QPointer<CodexProjectEditSheet> m_editSheet;
    FlagPresenter* m_batchPresenter = nullptr;
    FlagPresenter* m_duplicatePresenter = nullptr;
    FlagPresenter* m_importErrorPresenter = nullptr;
};

// The three tabs of the environment screen.
using MacEnvironmentSettingsView = ProjectTabFor<MacProjectTabKind>;
using AndroidEnvironmentSettingsView = ProjectTabFor<AndroidProjectTabKind>;
using WebEnvironmentSettingsView = ProjectTabFor<WebProjectTabKind>;

extern template class ProjectTabFor<MacProjectTabKind>;
extern template class ProjectTabFor<AndroidProjectTabKind>;
extern template class ProjectTabFor<WebProjectTabKind>;
