#pragma once

#include <QList>
#include <QString>

// What one project detail sheet shows, as finished texts: fixed texts already looked up (or
// kept English where they stay English), stored values as they are. The three kinds of project
// each fill one from their record; ProjectDetailSheet draws any of them the same way.

// How a value of the grid shows.
enum class ProjectDetailValueStyle {
    // Wrapping text that can be selected and copied.
    selectableText,
    // Wrapping text that cannot be selected (dates, fixed labels).
    text,
    // The path on one line that slides when it is wider than its cell.
    marqueePath,
    // The path in monospace over at most two lines, cut at its end, selectable, copied whole.
    twoLinePath,
};

struct ProjectDetailRow {
    // Names the value's widget ("projectDetail.<id>"), for tests and accessibility tools.
    QString id;
    QString label;
    QString value;
    ProjectDetailValueStyle style = ProjectDetailValueStyle::selectableText;
};

// How a block's second line shows.
enum class ProjectDetailEntriesStyle {
    // Body text in the secondary colour, selectable: one entry per line.
    entries,
    // The same in monospace (a command).
    command,
    // Caption text in the secondary colour, not selectable: a looked-up empty text.
    emptyCaption,
};

// One item of the list section: its name, then its entries on the second line.
struct ProjectDetailBlock {
    QString name;
    QString entries;
    ProjectDetailEntriesStyle entriesStyle = ProjectDetailEntriesStyle::entries;
};

struct ProjectDetailContent {
    QString title;
    int width = 620;
    QList<ProjectDetailRow> rows;
    QString sectionTitle;
    QList<ProjectDetailBlock> blocks;
    // Shown under the section title when there are no blocks; none leaves the title alone.
    QString emptySectionText;
};
