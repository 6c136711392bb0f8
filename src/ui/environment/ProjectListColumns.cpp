/*
 * Keeps the column tables of the three project lists, each built on its first request and handed
 * out by reference from then on. The titles stand here as plain English, not yet translated.
 */
#include "ui/environment/ProjectListColumns.h"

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

// Four columns, one for each of the four cells WebProjectTabKind::cells() returns and in the same
// order; a column added or moved here needs the same change there.
const QList<ProjectListColumn>& webProjectListColumns()
{
    static const QList<ProjectListColumn> columns{{QStringLiteral("Project"), 112},
                                                  {QStringLiteral("Project Root"), 148},
                                                  {QStringLiteral("Package Manager"), 108},
                                                  {QStringLiteral("Build Commands"), 0}};
    return columns;
}
