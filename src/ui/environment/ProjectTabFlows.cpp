#include "ui/environment/ProjectTabFlows.h"

#include "core/text/Localisation.h"
#include "ui/environment/BatchProjectAssociationSheet.h"
#include "ui/environment/ProjectAlerts.h"
#include "ui/environment/ProjectImportFlows.h"
#include "ui/values/EnvironmentTarget.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/FolderChooser.h"
#include "ui/widgets/PlainText.h"
#include "ui/widgets/SheetDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace projecttabflows {

// Stands in for a sheet whose own flow is not wired in yet: the project's name and path, and a
// button that closes it.
QDialog* placeholderSheet(const QString& name, const QString& path, QWidget* parent)
{
    auto* sheet = new SheetDialog(parent);
    sheet->setObjectName(QStringLiteral("projectTab.placeholderSheet"));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    if (!name.isEmpty())
        layout->addWidget(plainLabel(name, sheet));
    if (!path.isEmpty())
        layout->addWidget(plainLabel(path, sheet));
    auto* close = new QPushButton(localizedString(QStringLiteral("OK")), sheet);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    sheet->setMinimumWidth(360);
    return sheet;
}

template <class Kind>
ProjectTabFlows<Kind> placeholderFlows()
{
    ProjectTabFlows<Kind> flows;
    flows.detailSheet = [](const typename Kind::Project& project, QWidget* parent) {
        return placeholderSheet(Kind::projectName(project), project.projectPath, parent);
    };
    return flows;
}

// The add and scan choosers, the association sheet and the two alerts, for a tab of `kind`;
// the detail sheet stays a stand-in.
template <class Kind>
ProjectTabFlows<Kind> chooserFlows(EnvironmentTarget kind, std::shared_ptr<FolderChooser> chooser)
{
    using ViewModel = typename Kind::ViewModel;
    ProjectTabFlows<Kind> flows = placeholderFlows<Kind>();
    // Without a chooser the header buttons do nothing.
    if (chooser) {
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
    flows.duplicateAlert = [](QWidget* parent) -> QDialog* { return makeDuplicateProjectAlert(parent); };
    flows.importErrorAlert = [kind](QWidget* parent) -> QDialog* { return makeImportErrorAlert(kind, parent); };
    return flows;
}

} // namespace projecttabflows

ProjectTabFlows<MacProjectTabKind> macProjectTabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return projecttabflows::chooserFlows<MacProjectTabKind>(EnvironmentTarget::xcode, std::move(chooser));
}

ProjectTabFlows<AndroidProjectTabKind> androidProjectTabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return projecttabflows::chooserFlows<AndroidProjectTabKind>(EnvironmentTarget::android, std::move(chooser));
}

ProjectTabFlows<WebProjectTabKind> webProjectTabFlows(std::shared_ptr<FolderChooser> chooser)
{
    return projecttabflows::chooserFlows<WebProjectTabKind>(EnvironmentTarget::web, std::move(chooser));
}
