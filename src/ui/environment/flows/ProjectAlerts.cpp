/*
 * Makes the two alerts from string-table keys: the duplicate alert from constants shared by all
 * tabs, the import-error alert from the texts of the given kind.
 */
#include "ui/environment/flows/ProjectAlerts.h"

#include "core/text/Localisation.h"
#include "ui/environment/flows/ProjectFlowTexts.h"
#include "ui/widgets/AlertDialog.h"

AlertDialog* makeDuplicateProjectAlert(QWidget* parent)
{
    auto* alert = new AlertDialog(localizedString(duplicateProjectTitle), localizedString(duplicateProjectMessage), parent);
    alert->setObjectName(QStringLiteral("projects.duplicateAlert"));
    return alert;
}

AlertDialog* makeImportErrorAlert(EnvironmentTarget kind, QWidget* parent)
{
    const ProjectFlowTexts& texts = projectFlowTexts(kind);
    auto* alert = new AlertDialog(localizedString(texts.importErrorTitle), localizedString(texts.importErrorMessage), parent);
    // The name is the same for each kind, so it does not tell which tab raised the alert.
    alert->setObjectName(QStringLiteral("projects.importErrorAlert"));
    return alert;
}
