/*
 * Turns a stored Android project into the rows and blocks that the base sheet shows. The work is
 * in the static content(), which the constructor runs once and hands to the base class, so the
 * sheet is a snapshot of the project at opening.
 */
#include "ui/environment/sheets/AndroidProjectDetailSheet.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "environments/android/AndroidProject.h"
#include "ui/environment/list/ProjectRowSummaries.h"

// content() runs before the base class is constructed, which is allowed because it is static and
// touches no member.
AndroidProjectDetailSheet::AndroidProjectDetailSheet(const AndroidProject& project, QWidget* parent)
    : ProjectDetailSheet(content(project), parent)
{
}

ProjectDetailContent AndroidProjectDetailSheet::content(const AndroidProject& project)
{
    ProjectDetailContent content;
    content.title = localizedString(QStringLiteral("Android Project Details"));
    content.rows = {
        {QStringLiteral("project"), localizedString(QStringLiteral("Project")), project.codexProjectName,
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("projectRoot"), localizedString(QStringLiteral("Project Root")), project.projectFolderName,
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("modules"), localizedString(QStringLiteral("Modules")), moduleSummary(project),
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("projectPath"), localizedString(QStringLiteral("Project Path")), project.projectPath,
         ProjectDetailValueStyle::twoLinePath},
        {QStringLiteral("addedAt"), localizedString(QStringLiteral("Added At")),
         DisplayFormat::abbreviatedDateTime(project.addedAt, appLocale()), ProjectDetailValueStyle::text},
    };
    content.sectionTitle = localizedString(QStringLiteral("Build Tasks"));
    // One block per module, in the project's order; a project without modules leaves the section
    // title with no blocks. Tasks go one to a line: "assembleDebug" and "assembleRelease" become a
    // text of two lines.
    for (const AndroidBuildModule& module : project.modules) {
        // English in every language, and selectable like the task names it stands for.
        const QString tasks = module.buildTasks.isEmpty() ? QStringLiteral("No build tasks found")
                                                          : module.buildTasks.join(QLatin1Char('\n'));
        content.blocks.append({module.name, tasks, ProjectDetailEntriesStyle::entries});
    }
    return content;
}
