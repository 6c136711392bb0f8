#pragma once

#include "ui/environment/list/ProjectListColumns.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class ElidedLabel;
class QToolButton;

// One cell of a project row: a stored value or summary, shown verbatim on one line.
struct ProjectRowCell {
    QString text;
    // Middle for names and summaries; the end for the Web package manager.
    Qt::TextElideMode elideMode = Qt::ElideMiddle;
};

// What a row's three buttons call. The row only calls them: deciding what they do (and asking
// nothing before a delete) is the tab's business.
struct ProjectRowActions {
    std::function<void()> onEdit;
    std::function<void()> onMore;
    std::function<void()> onDelete;
};

// One stored project in a tab's list: its cells in the tab's columns, each on one line, elided
// and selectable as plain text, then the edit, details and delete buttons (icons only, their
// names in tooltips and for accessibility). The row has no hover, selection or click of its
// own. Button object names are "projectRow.edit", "projectRow.details" and "projectRow.delete".
class ProjectRow : public QWidget {
    Q_OBJECT
public:
    ProjectRow(const QList<ProjectListColumn>& columns, const QList<ProjectRowCell>& cells, ProjectRowActions actions,
               QWidget* parent = nullptr);

    // The tooltips and accessible names in the app language of now.
    void retranslate();
    // Shows the project as it is now: the cells' texts and the actions of its newer value. A
    // row kept across a change of the list keeps its widgets; only what differs is redrawn.
    void update(const QList<ProjectRowCell>& cells, ProjectRowActions actions);

    const QList<ElidedLabel*>& cells() const { return m_cells; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* detailsButton() const { return m_details; }
    QToolButton* deleteButton() const { return m_delete; }

private:
    QToolButton* makeButton(const QString& objectName, const QString& symbol,
                            std::function<void()> ProjectRowActions::*action);

    ProjectRowActions m_actions;
    QList<ElidedLabel*> m_cells;
    QToolButton* m_edit;
    QToolButton* m_details;
    QToolButton* m_delete;
};
