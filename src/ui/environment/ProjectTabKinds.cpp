/*
 * Supplies what differs between the Xcode, Android and Web tabs: the fixed texts and symbols, and
 * the cells that show one project as a row. The cells must match the tab's table in
 * ProjectListColumns.cpp in number and order, since a row is built from the two together.
 */
#include "ui/environment/ProjectTabKinds.h"

#include "ui/environment/ProjectRowSummaries.h"

ProjectTabTexts MacProjectTabKind::texts()
{
    // The strings fill the fields of ProjectTabTexts by position, so their order matters. The
    // first is an identifier and is never translated: ProjectTab makes the object name
    // "environment.xcode" from it. The title, empty-state and error texts are keys that are
    // translated when shown, and the symbol names are used as they stand.
    return {QStringLiteral("xcode"),
            QStringLiteral("Xcode"),
            QStringLiteral("hammer"),
            QStringLiteral("No Mac Projects"),
            QStringLiteral("macbook"),
            QStringLiteral("Add an Xcode project to inspect its schemes."),
            QStringLiteral("Unable to Add Project"),
            QStringLiteral("The Xcode project could not be scanned or saved. Check the selected project and try again.")};
}

QList<ProjectRowCell> MacProjectTabKind::cells(const MacProject& project)
{
    // Project, Project File and Destination, in the order of macProjectListColumns().
    return {{project.codexProjectName}, {project.projectFileName}, {destinationSummary(project)}};
}

ProjectTabTexts AndroidProjectTabKind::texts()
{
    return {QStringLiteral("android"),
            QStringLiteral("Android"),
            QStringLiteral("smartphone"),
            QStringLiteral("No Android Projects"),
            QStringLiteral("smartphone"),
            QStringLiteral("Add an Android project to inspect its modules and build tasks."),
            QStringLiteral("Unable to Add Android Project"),
            QStringLiteral("The Android project could not be scanned or saved. Verify the project root and Gradle "
                           "wrapper, then try again.")};
}

QList<ProjectRowCell> AndroidProjectTabKind::cells(const AndroidProject& project)
{
    // The last cell is a summary worked out from the whole project; the first two are stored
    // names.
    return {{project.codexProjectName}, {project.projectFolderName}, {moduleSummary(project)}};
}

ProjectTabTexts WebProjectTabKind::texts()
{
    return {QStringLiteral("web"),
            QStringLiteral("Web"),
            QStringLiteral("globe"),
            QStringLiteral("No Web Projects"),
            QStringLiteral("globe"),
            QStringLiteral("Add a Web project to inspect its package manager and build scripts."),
            QStringLiteral("Unable to Add Web Project"),
            QStringLiteral("The Web project could not be scanned or saved. Verify the package.json file and try "
                           "again.")};
}

QList<ProjectRowCell> WebProjectTabKind::cells(const WebProject& project)
{
    // Package Manager is the one cell that names its elide mode: a label too long for the column
    // loses its end. The other cells keep the default of ProjectRowCell.
    return {{project.codexProjectName},
            {project.projectFolderName},
            {packageManagerLabel(project.packageManager), Qt::ElideRight},
            {buildCommandSummary(project)}};
}
