#pragma once

#include <QMetaType>
#include <QString>

// What one visible row of the workspace tree shows, every text already written. A root or
// project row is a disclosure header: its title is the name, its detail the folder, its trailing
// text the count of what it holds, and its chevron says whether it is open. A session row is a
// leaf with the title, the Codex session id and the time of its last activity. An empty row
// stands where a root has no project or a project no session. The texts are plain: a name is
// shown as the characters it is.
struct WorkspaceTreeRow {
    enum class Kind { root, project, session, noProjects, noSessions };

    Kind kind = Kind::root;
    // 0 for a root, 1 for a project or the empty row under a root, 2 for a session or the empty
    // row under a project; each level's body sits one indentation further in.
    int depth = 0;
    // Whether a header's body is shown.
    bool expanded = false;
    QString symbol;
    QString title;
    // A header's folder or a session's Codex session id; empty for an empty row.
    QString detail;
    // A header's count or a session's relative time; empty for an empty row.
    QString trailing;

    bool isHeader() const { return kind == Kind::root || kind == Kind::project; }
    bool isEmptyRow() const { return kind == Kind::noProjects || kind == Kind::noSessions; }
};

Q_DECLARE_METATYPE(WorkspaceTreeRow)
