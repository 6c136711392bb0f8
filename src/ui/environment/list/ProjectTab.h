#pragma once

#include "ui/environment/list/ProjectListColumns.h"
#include "ui/environment/list/ProjectRow.h"
#include "workspace/catalogue/CodexProject.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

class EmptyStatePanel;
class ProjectListHeader;
class QEvent;
class QFrame;
class QLabel;
class QPushButton;
class QShowEvent;
class QVBoxLayout;

// What tells one tab from the others: string-table keys (looked up at each drawing), symbols
// and the name the tab is known by ("environment.xcode", "environment.android", "environment.web").
struct ProjectTabTexts {
    QString name;
    QString titleKey;
    QString titleSymbol;
    QString emptyTitleKey;
    QString emptySymbol;
    QString emptyDescriptionKey;
};

// The part of a project tab that does not depend on the kind of project: the header with the
// tab's title and its "Add Project" and "Scan Projects" buttons ("projectTab.add",
// "projectTab.scan"), then either the empty state ("projectTab.empty") or the list
// ("projectTab.list"): the column header, a divider, and the rows, a divider between each two.
// ProjectTabFor (one per kind) fills it from its view model.
//
// Every time the tab is shown it loads its projects once. A language change redraws every
// looked-up text at once. Main thread.
class ProjectTab : public QWidget {
    Q_OBJECT
public:
    ProjectTab(ProjectTabTexts texts, QList<ProjectListColumn> columns, QList<CodexProject> codexProjects,
               QWidget* parent = nullptr);
    ~ProjectTab() override;

    const ProjectTabTexts& texts() const { return m_texts; }
    // The workspace's Codex projects, handed unchanged to the association sheets.
    const QList<CodexProject>& codexProjects() const { return m_codexProjects; }
    // The screen's newer list: sheets opened from now on get it, and an open edit sheet too.
    void setCodexProjects(const QList<CodexProject>& codexProjects);

    QPushButton* addButton() const { return m_addButton; }
    QPushButton* scanButton() const { return m_scanButton; }
    EmptyStatePanel* emptyState() const { return m_emptyState; }
    // The shown list; null while the empty state shows.
    QWidget* list() const { return m_list; }
    // The rows of the shown list, top to bottom.
    QList<ProjectRow*> rows() const;
    // The row of the project with this id, if shown.
    ProjectRow* row(const QUuid& projectID) const;
    // The width at which the shown list's flexible column is readable; 0 while the empty state
    // shows.
    int readableListWidth() const;

protected:
    struct RowEntry {
        QUuid id;
        QList<ProjectRowCell> cells;
        ProjectRowActions actions;
    };

    // Shows these rows in this order, or the empty state when there are none. Rows are kept by
    // project id: a project still listed keeps its row (its texts and actions brought up to
    // date), a new one gets a row, and the row of a project no longer listed goes once control
    // is back in the event loop, since its own button may have asked for this.
    void showRows(const QList<RowEntry>& entries);

    // Asks the view model for its projects.
    virtual void loadProjects() = 0;
    // Builds the rows again from the view model's list.
    virtual void redrawRows() = 0;
    virtual void addProject() = 0;
    virtual void scanProjects() = 0;
    virtual void codexProjectsChanged() {}

    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct RowSlot {
        ProjectRow* row = nullptr;
        // The line above the row; none above the first, under the header's own line.
        QFrame* divider = nullptr;
    };

    void retranslate();
    // Lays the Tab key's way through the rows in their order on screen.
    void followRowOrderWithTab();
    // Drops the list and its rows, so that the next showRows() builds them anew.
    void discardList();
    // Takes a row or its line out of the list; it goes once control is back in the event loop.
    void dropRowPart(QWidget* widget);

    ProjectTabTexts m_texts;
    QList<ProjectListColumn> m_columns;
    QList<CodexProject> m_codexProjects;
    QLabel* m_titleSymbol;
    QLabel* m_title;
    QPushButton* m_addButton;
    QPushButton* m_scanButton;
    EmptyStatePanel* m_emptyState;
    QVBoxLayout* m_content;
    QPointer<QWidget> m_list;
    QVBoxLayout* m_listLayout = nullptr;
    // The shown rows by project id, and the ids top to bottom.
    QHash<QUuid, RowSlot> m_rows;
    QList<QUuid> m_order;
};
