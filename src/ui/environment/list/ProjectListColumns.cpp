/*
 * Holds the column tables of the three project lists and works out pixel widths from them. The
 * header and the rows take their fixed widths from projectListColumnWidth, which measures titles
 * in projectListHeaderFont, so the header must draw in that same font. The tables store title keys
 * rather than translated titles, so they stay valid when the app language changes; the widths do
 * not, and have to be asked for again.
 */
#include "ui/environment/list/ProjectListColumns.h"

#include "core/text/Localisation.h"
#include "ui/look/AppFont.h"

#include <QFontMetrics>

#include <algorithm>

int projectListColumnWidth(const ProjectListColumn& column)
{
    if (column.isFlexible())
        return 0;
    const QFontMetrics metrics(projectListHeaderFont());
    // A label draws its text with a pixel to spare on each side.
    const int titleWidth = metrics.horizontalAdvance(localizedString(column.titleKey)) + 2;
    // With a configured width of 120, a title advancing 130 pixels gives 132, while one advancing
    // 80 gives 82 and the column stays at 120.
    return std::max(column.width, titleWidth);
}

int projectListReadableWidth(const QList<ProjectListColumn>& columns)
{
    int width = 2 * ProjectListMetrics::sidePadding + ProjectListMetrics::buttonColumnWidth;
    // One gap after each column, the last one before the button column.
    width += static_cast<int>(columns.size()) * ProjectListMetrics::spacing;
    for (const ProjectListColumn& column : columns)
        width += column.isFlexible() ? ProjectListMetrics::flexibleReadableWidth : projectListColumnWidth(column);
    // For the macOS table, with titles that fit: 24 + 84 for padding and buttons, 3 * 16 for gaps,
    // then 120 + 160 + 200, which makes 636.
    return width;
}

QFont projectListHeaderFont()
{
    return semibold(appFont(FontRole::caption));
}

const QList<ProjectListColumn>& macProjectListColumns()
{
    static const QList<ProjectListColumn> columns{{QStringLiteral("Project"), 120},
                                                  {QStringLiteral("Project File"), 160},
                                                  {QStringLiteral("Destination"), 0}};
    return columns;
}

const QList<ProjectListColumn>& androidProjectListColumns()
{
    static const QList<ProjectListColumn> columns{{QStringLiteral("Project"), 120},
                                                  {QStringLiteral("Project Root"), 160},
                                                  {QStringLiteral("Modules"), 0}};
    return columns;
}

const QList<ProjectListColumn>& webProjectListColumns()
{
    static const QList<ProjectListColumn> columns{{QStringLiteral("Project"), 112},
                                                  {QStringLiteral("Project Root"), 148},
                                                  {QStringLiteral("Package Manager"), 108},
                                                  {QStringLiteral("Build Commands"), 0}};
    return columns;
}
