#pragma once

#include <QFont>
#include <QList>
#include <QString>

// The columns of one tab's project list. The header line and every row lay themselves out from
// the same table, so their columns line up: same spacing, same side padding, same fixed widths,
// and the one flexible column taking what is left. The button column is not listed: it closes
// every row (and the header keeps an empty place of its width).
struct ProjectListColumn {
    // The header title: a string-table key, looked up when the header is drawn.
    QString titleKey;
    // Fixed width in pixels; 0 for the flexible column.
    int width = 0;

    bool isFlexible() const { return width == 0; }
};

namespace ProjectListMetrics {
inline constexpr int spacing = 16;
inline constexpr int sidePadding = 12;
inline constexpr int headerVerticalPadding = 9;
inline constexpr int rowVerticalPadding = 10;
inline constexpr int buttonColumnWidth = 84;
inline constexpr int buttonSpacing = 4;
// The flexible column has no minimum of its own but keeps room for the ellipsis (the whole
// summary is its tooltip); it takes whatever else the window gives.
inline constexpr int flexibleMinimumWidth = 16;
// The width at which the flexible column's summaries read as text rather than a few letters and
// an ellipsis: the screen gives the list this much where the window has room for it.
inline constexpr int flexibleReadableWidth = 200;
} // namespace ProjectListMetrics

// The width a fixed column takes on screen: its own width, or what its title needs in the
// header's font and the app language when that is more (the desktop's fonts run wider than the
// ones the widths were chosen for). The header and the rows both ask here, so they stay aligned.
int projectListColumnWidth(const ProjectListColumn& column);
// The width a header or row of these columns needs for its flexible column to be
// readable (ProjectListMetrics::flexibleReadableWidth): the fixed columns, the button column,
// the spacing between them and the side padding.
int projectListReadableWidth(const QList<ProjectListColumn>& columns);
// The header's font: the caption font, semibold.
QFont projectListHeaderFont();

// "Project" 120, "Project File" 160, "Destination" flexible.
const QList<ProjectListColumn>& macProjectListColumns();
// "Project" 120, "Project Root" 160, "Modules" flexible.
const QList<ProjectListColumn>& androidProjectListColumns();
// "Project" 112, "Project Root" 148, "Package Manager" 108, "Build Commands" flexible.
const QList<ProjectListColumn>& webProjectListColumns();
