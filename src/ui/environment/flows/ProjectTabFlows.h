#pragma once

#include "ui/environment/list/ProjectTabKinds.h"
#include "workspace/catalogue/CodexProject.h"

#include <QList>

#include <functional>
#include <memory>

class FolderChooser;
class QDialog;
class QWidget;

// What a project tab hands to flows that live outside it: the two header buttons, the batch
// association sheet, a project's detail sheet and the two alerts. Each factory makes a new
// dialog parented to `parent` (the tab); the tab opens it and closes it. An empty function
// makes the button do nothing, or shows nothing.
//
// Anything a flow starts and does not await must hold the view model (which outlives every
// screen), never the tab.
template <class Kind>
struct ProjectTabFlows {
    using ViewModel = typename Kind::ViewModel;
    using Project = typename Kind::Project;

    // Runs inside the press of "Add Project" or "Scan Projects".
    std::function<void(ViewModel& viewModel, QWidget* parent)> addProject;
    std::function<void(ViewModel& viewModel, QWidget* parent)> scanProjects;
    // Shown while the view model presents its batch selection; its end lowers that flag.
    std::function<QDialog*(ViewModel& viewModel, const QList<CodexProject>& codexProjects, QWidget* parent)> batchSheet;
    // Shown for the project whose details button was pressed, as it was at that moment.
    std::function<QDialog*(const Project& project, QWidget* parent)> detailSheet;
    // Shown while their flags hold; their end lowers the flag.
    std::function<QDialog*(QWidget* parent)> duplicateAlert;
    std::function<QDialog*(QWidget* parent)> importErrorAlert;
};

// The flows each tab uses in the application; the add and scan flows pick through `chooser`.
ProjectTabFlows<MacProjectTabKind> macProjectTabFlows(std::shared_ptr<FolderChooser> chooser);
ProjectTabFlows<AndroidProjectTabKind> androidProjectTabFlows(std::shared_ptr<FolderChooser> chooser);
ProjectTabFlows<WebProjectTabKind> webProjectTabFlows(std::shared_ptr<FolderChooser> chooser);
