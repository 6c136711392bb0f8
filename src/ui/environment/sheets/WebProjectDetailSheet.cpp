/*
 * Turns a stored Web project into finished texts: six grid rows, then one block per script. The
 * constructor passes the result of the static content() to ProjectDetailSheet, which copies it and
 * builds the widgets, so nothing here touches a widget. As that copy is all the sheet reads, later
 * changes to the project do not show.
 */
#include "ui/environment/sheets/WebProjectDetailSheet.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "environments/web/WebProject.h"
#include "ui/environment/list/ProjectRowSummaries.h"

WebProjectDetailSheet::WebProjectDetailSheet(const WebProject& project, QWidget* parent)
    : ProjectDetailSheet(content(project), parent)
{
}

ProjectDetailContent WebProjectDetailSheet::content(const WebProject& project)
{
    ProjectDetailContent content;
    content.title = localizedString(QStringLiteral("Web Project Details"));
    // Replaces the default of 620; the base class wraps the values and measures the height at this
    // width.
    content.width = sheetWidth;
    content.rows = {
        {QStringLiteral("project"), localizedString(QStringLiteral("Project")), project.codexProjectName,
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("projectRoot"), localizedString(QStringLiteral("Project Root")), project.projectFolderName,
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("packageManager"), localizedString(QStringLiteral("Package Manager")),
         packageManagerLabel(project.packageManager), ProjectDetailValueStyle::text},
        {QStringLiteral("buildCommands"), localizedString(QStringLiteral("Build Commands")),
         buildCommandSummary(project), ProjectDetailValueStyle::selectableText},
        {QStringLiteral("projectPath"), localizedString(QStringLiteral("Project Path")), project.projectPath,
         ProjectDetailValueStyle::twoLinePath},
        {QStringLiteral("addedAt"), localizedString(QStringLiteral("Added At")),
         DisplayFormat::abbreviatedDateTime(project.addedAt, appLocale()), ProjectDetailValueStyle::text},
    };
    content.sectionTitle = localizedString(QStringLiteral("Scripts"));
    // Set whether or not there are scripts: the base class shows it only when blocks stays empty.
    content.emptySectionText = localizedString(QStringLiteral("No scripts found"));
    // Every script, not only those the summary counts as building.
    for (const WebProjectScript& script : project.scripts)
        content.blocks.append({script.name, script.command, ProjectDetailEntriesStyle::command});
    return content;
}
