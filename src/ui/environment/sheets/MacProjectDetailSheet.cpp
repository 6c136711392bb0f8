/*
 * Turns a stored Xcode project into finished texts: five grid rows, then one block per scheme. The
 * static content() needs no sheet, as the constructor calls it for the base class's argument,
 * before this object is built. ProjectDetailSheet then makes the widgets from the result, so later
 * changes to the project do not reach the sheet.
 */
#include "ui/environment/sheets/MacProjectDetailSheet.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "environments/xcode/MacProject.h"
#include "ui/environment/list/ProjectRowSummaries.h"

#include <QStringList>

MacProjectDetailSheet::MacProjectDetailSheet(const MacProject& project, QWidget* parent)
    : ProjectDetailSheet(content(project), parent)
{
}

ProjectDetailContent MacProjectDetailSheet::content(const MacProject& project)
{
    ProjectDetailContent content;
    content.title = localizedString(QStringLiteral("Project Details"));
    // Rows show in this order, and each id becomes part of its widgets' object names.
    content.rows = {
        {QStringLiteral("project"), localizedString(QStringLiteral("Project")), project.codexProjectName,
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("projectFile"), localizedString(QStringLiteral("Project File")), project.projectFileName,
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("destination"), localizedString(QStringLiteral("Destination")), destinationSummary(project),
         ProjectDetailValueStyle::selectableText},
        {QStringLiteral("projectPath"), localizedString(QStringLiteral("Project Path")), project.projectPath,
         ProjectDetailValueStyle::marqueePath},
        {QStringLiteral("addedAt"), localizedString(QStringLiteral("Added At")),
         DisplayFormat::abbreviatedDateTime(project.addedAt, appLocale()), ProjectDetailValueStyle::text},
    };
    content.sectionTitle = localizedString(QStringLiteral("Scheme"));
    for (const XcodeScheme& scheme : project.schemes) {
        // A scheme without destinations keeps its block, with a caption in place of the names. A
        // project without schemes adds no block, and as emptySectionText stays unset, only the
        // section title shows.
        if (scheme.destinations.isEmpty()) {
            content.blocks.append({scheme.name, localizedString(QStringLiteral("No destinations found")),
                                   ProjectDetailEntriesStyle::emptyCaption});
            continue;
        }
        QStringList names;
        for (const XcodeDestination& destination : scheme.destinations)
            names << destination.name;
        content.blocks.append({scheme.name, names.join(QLatin1Char('\n')), ProjectDetailEntriesStyle::entries});
    }
    return content;
}
