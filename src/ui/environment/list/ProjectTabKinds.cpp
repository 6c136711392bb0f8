/*
 * Supplies what differs between the three project tabs: their fixed texts and symbols, and the
 * cells of a row, built from one project. ProjectTabFor hands texts() to the ProjectTab
 * constructor once, and calls cells() for each project whenever it redraws its rows. Nothing is
 * kept between calls.
 */
#include "ui/environment/list/ProjectTabKinds.h"

#include "ui/environment/list/ProjectRowSummaries.h"

ProjectTabTexts MacProjectTabKind::texts()
{
    // The values fill ProjectTabTexts by position. All six are QStrings, so two of them swapped
    // would still compile and only show up on screen.
    return {QStringLiteral("xcode"),
            QStringLiteral("Xcode"),
            QStringLiteral("hammer"),
            QStringLiteral("No Mac Projects"),
            QStringLiteral("macbook"),
            QStringLiteral("Add an Xcode project to inspect its schemes.")};
}

QList<ProjectRowCell> MacProjectTabKind::cells(const MacProject& project)
{
    return {{project.codexProjectName}, {project.projectFileName}, {destinationSummary(project)}};
}

ProjectTabTexts AndroidProjectTabKind::texts()
{
    return {QStringLiteral("android"),
            QStringLiteral("Android"),
            QStringLiteral("smartphone"),
            QStringLiteral("No Android Projects"),
            QStringLiteral("smartphone"),
            QStringLiteral("Add an Android project to inspect its modules and build tasks.")};
}

QList<ProjectRowCell> AndroidProjectTabKind::cells(const AndroidProject& project)
{
    return {{project.codexProjectName}, {project.projectFolderName}, {moduleSummary(project)}};
}

ProjectTabTexts WebProjectTabKind::texts()
{
    return {QStringLiteral("web"),
            QStringLiteral("Web"),
            QStringLiteral("globe"),
            QStringLiteral("No Web Projects"),
            QStringLiteral("globe"),
            QStringLiteral("Add a Web project to inspect its package manager and build scripts.")};
}

QList<ProjectRowCell> WebProjectTabKind::cells(const WebProject& project)
{
    // Only the package manager cell names an elide mode; the other cells leave it to
    // ProjectRowCell.
    return {{project.codexProjectName},
            {project.projectFolderName},
            {packageManagerLabel(project.packageManager), Qt::ElideRight},
            {buildCommandSummary(project)}};
}
