/*
 * Fills the ProjectTabFlows struct of the macOS, Android and web tabs with functions that start
 * imports and build dialogs. One template, tabFlows, does the wiring; the three public functions
 * supply the tab kind, its detail sheet class and its EnvironmentTarget. Nothing runs while the
 * struct is filled: a tab calls the stored functions later, with its view model and itself as the
 * dialogs' parent.
 */
#include "ui/environment/flows/ProjectTabFlows.h"

#include "ui/environment/sheets/AndroidProjectDetailSheet.h"
#include "ui/environment/sheets/BatchProjectAssociationSheet.h"
#include "ui/environment/sheets/MacProjectDetailSheet.h"
#include "ui/environment/flows/ProjectAlerts.h"
#include "ui/environment/flows/ProjectImportFlows.h"
#include "ui/environment/sheets/WebProjectDetailSheet.h"
#include "ui/values/EnvironmentTarget.h"
#include "ui/widgets/FolderChooser.h"

namespace projecttabflows {

// The add and scan choosers, the association sheet, the two alerts and the read-only sheet of
// the project whose details button was pressed, for a tab of `kind`.
template <class Kind, class DetailSheet>
ProjectTabFlows<Kind> tabFlows(EnvironmentTarget kind, std::shared_ptr<FolderChooser> chooser)
{
    using ViewModel = typename Kind::ViewModel;
    ProjectTabFlows<Kind> flows;
    // Without a chooser the header buttons do nothing.
    if (chooser) {
        // The lambda holds its own shared_ptr copy, so the chooser lives as long as this function
        // object does, even after the caller has let go of it.
        flows.addProject = [chooser](ViewModel& viewModel, QWidget* parent) {
            addProjectThroughChooser(parent, *chooser, viewModel);
        };
        flows.scanProjects = [chooser](ViewModel& viewModel, QWidget* parent) {
            scanProjectsThroughChooser(parent, *chooser, viewModel);
        };
    }
    flows.batchSheet = [](ViewModel& viewModel, const QList<CodexProject>& codexProjects, QWidget* parent) -> QDialog* {
        return makeBatchAssociationSheet(viewModel, codexProjects, parent);
    };
    // Compiles only if DetailSheet can be built from this kind's Project and a parent widget, so a
    // mismatched pair of template arguments fails at build time.
    flows.detailSheet = [](const typename Kind::Project& project, QWidget* parent) -> QDialog* {
        return new DetailSheet(project, parent);
    };
    flows.duplicateAlert = [](QWidget* parent) -> QDialog* { return makeDuplicateProjectAlert(parent); };
    flows.importErrorAlert = [kind](QWidget* parent) -> QDialog* { return makeImportErrorAlert(kind, parent); };
    return flows;
}

} // namespace projecttabflows

ProjectTabFlows<MacProjectTabKind> macProjectTabFlows(std::shared_ptr<FolderChooser> chooser)
{
    // The target is a run-time value that the compiler cannot check against the tab kind: it must
    // be matched by hand, here and in the two functions below. It reaches makeImportErrorAlert
    // alone.
    return projecttabflows::tabFlows<MacProjectTabKind, MacProjectDetailSheet>(EnvironmentTarget::xcode,
                                                                               std::move(chooser));
}

ProjectTabFlows<AndroidProjectTabKind> androidProjectTabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return projecttabflows::tabFlows<AndroidProjectTabKind, AndroidProjectDetailSheet>(EnvironmentTarget::android,
                                                                                       std::move(chooser));
}

ProjectTabFlows<WebProjectTabKind> webProjectTabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return projecttabflows::tabFlows<WebProjectTabKind, WebProjectDetailSheet>(EnvironmentTarget::web,
                                                                               std::move(chooser));
}
