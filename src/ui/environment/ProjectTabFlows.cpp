/*
 * Builds, for each kind of project tab, the set of functions with which the tab makes its dialogs.
 * placeholderFlows() fills in the batch sheet and the two alerts, then withDetailSheet() adds the
 * detail sheet, whose class differs from tab to tab. Each function makes a new dialog when it is
 * called and returns it without opening it. The alerts look up their texts in that call, so a
 * change of language reaches the next one.
 */
#include "ui/environment/ProjectTabFlows.h"

#include "core/text/Localisation.h"
#include "ui/environment/AndroidProjectDetailSheet.h"
#include "ui/environment/MacProjectDetailSheet.h"
#include "ui/environment/WebProjectDetailSheet.h"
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
    // An empty name or path gets no label, so the batch sheet, which passes both empty, shows the
    // button alone.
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

// Kind appears in no parameter, so callers must name it. The functions stored here capture nothing
// and can be kept and called long after this returns. detailSheet is left unset for
// withDetailSheet() to fill.
template <class Kind>
ProjectTabFlows<Kind> placeholderFlows()
{
    ProjectTabFlows<Kind> flows;
    flows.batchSheet = [](typename Kind::ViewModel&, const QList<CodexProject>&, QWidget* parent) {
        return placeholderSheet(QString(), QString(), parent);
    };
    flows.duplicateAlert = [](QWidget* parent) -> QDialog* {
        return new AlertDialog(
            localizedString(QStringLiteral("Project Already Added")),
            localizedString(
                QStringLiteral("This project has already been added. To add it again, delete the existing project first.")),
            parent);
    };
    flows.importErrorAlert = [](QWidget* parent) -> QDialog* {
        // Kind::texts() gives keys, not finished words; they are asked for and translated on each
        // call.
        const ProjectTabTexts texts = Kind::texts();
        return new AlertDialog(localizedString(texts.importErrorTitleKey), localizedString(texts.importErrorMessageKey),
                               parent);
    };
    return flows;
}

// The read-only sheet of the project whose details button was pressed.
template <class Kind, class Sheet>
ProjectTabFlows<Kind> withDetailSheet(ProjectTabFlows<Kind> flows)
{
    // Sheet can be any QDialog class that is built from a project of this kind and a parent. The
    // return type is spelled out because the lambda would otherwise return a Sheet pointer.
    flows.detailSheet = [](const typename Kind::Project& project, QWidget* parent) -> QDialog* {
        return new Sheet(project, parent);
    };
    return flows;
}

} // namespace projecttabflows

ProjectTabFlows<MacProjectTabKind> macProjectTabFlows(std::shared_ptr<FolderChooser> /*chooser*/)
{
    // The flows are passed by value through both steps: the inner call makes them, the outer one
    // adds the sheet and hands them back.
    return projecttabflows::withDetailSheet<MacProjectTabKind, MacProjectDetailSheet>(
        projecttabflows::placeholderFlows<MacProjectTabKind>());
}

ProjectTabFlows<AndroidProjectTabKind> androidProjectTabFlows(std::shared_ptr<FolderChooser> /*chooser*/)
{
    return projecttabflows::withDetailSheet<AndroidProjectTabKind, AndroidProjectDetailSheet>(
        projecttabflows::placeholderFlows<AndroidProjectTabKind>());
}

ProjectTabFlows<WebProjectTabKind> webProjectTabFlows(std::shared_ptr<FolderChooser> /*chooser*/)
{
    return projecttabflows::withDetailSheet<WebProjectTabKind, WebProjectDetailSheet>(
        projecttabflows::placeholderFlows<WebProjectTabKind>());
}
