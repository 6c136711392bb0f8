#pragma once

#include "core/settings/AgentClock.h"
#include "ui/workspace/WorkspaceTreeRow.h"
#include "workspace/catalogue/CodexProject.h"
#include "workspace/catalogue/CodexSession.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <optional>

class WorkspaceViewModel;

// The workspace tree as the rows a list shows: every root in the view model's order; under an
// expanded root its projects (those whose root id is the root's) in the view model's order, or
// one empty row; under an expanded project its sessions in the view model's order, or one empty
// row. Nothing is sorted here.
//
// The two expansion sets are the screen's state: empty when the model is made, changed only by
// setExpanded() and toggle(), never cleaned, so an id that comes back opens as it was left. The
// model follows the view model's three lists at once, holding its own copy of them so that
// rows always match what it holds; a change of a list rebuilds the rows (a model reset), an
// expansion inserts or removes only the body's rows. Projects per root and sessions per project
// are indexed once per change, so a row costs the same however large the catalogue is.
//
// Counts are written in the counts locale (the system's unless set), relative times in the
// in-app language against the time of the last refreshRelativeTimes(). Main thread; the view
// model outlives the model.
class WorkspaceTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The row's WorkspaceTreeRow.
    static constexpr int rowRole = Qt::UserRole + 1;
    // The row's WorkspaceTreeRow::Kind, as an int (cheap for measuring).
    static constexpr int kindRole = Qt::UserRole + 2;
    // The id of the root whose subtree holds the row.
    static constexpr int rootIDRole = Qt::UserRole + 3;
    // The id of the row's own root, project or session; null for an empty row.
    static constexpr int itemIDRole = Qt::UserRole + 4;

    WorkspaceTreeModel(WorkspaceViewModel& viewModel, AgentClock clock, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The projects listed under a root, in the view model's order.
    QList<CodexProject> projects(const QUuid& rootID) const;
    // The number of sessions listed under a project.
    qsizetype sessionCount(const QUuid& projectID) const;
    // The root whose subtree holds the row; none for an invalid index.
    std::optional<WorkspaceRoot> workspaceRoot(const QModelIndex& index) const;
    // The row of a root's header; -1 when the root is not listed.
    int rowOfRoot(const QUuid& rootID) const;
    // The kind of a row.
    WorkspaceTreeRow::Kind kind(const QModelIndex& index) const;

    const QSet<QUuid>& expandedWorkspaceRootIDs() const { return m_expandedRootIDs; }
    const QSet<QUuid>& expandedProjectIDs() const { return m_expandedProjectIDs; }
    // Opens or closes the disclosure of a root or project by its id, whether or not it is listed.
    void setRootExpanded(const QUuid& rootID, bool expanded);
    void setProjectExpanded(const QUuid& projectID, bool expanded);
    // Flips the disclosure of a header row; other rows are left alone. True when it flipped.
    bool toggle(const QModelIndex& index);

    // Counts are written in this locale.
    void setCountsLocale(const QLocale& locale);
    // Reads the clock again for the relative times and redraws them.
    void refreshRelativeTimes();
    QDateTime relativeTimeNow() const { return m_now; }

private:
    struct Entry {
        WorkspaceTreeRow::Kind kind;
        // Position in the list of its kind (roots, projects, sessions); for an empty row, that of
        // the header it stands under.
        qsizetype item;
        // Position in the roots of the root whose subtree holds the row.
        qsizetype rootPosition;
    };

    enum class List { roots, projects, sessions, all };
    // Takes the changed list from the view model and lays the rows out again.
    void rebuild(List changed);
    // The rows of a root's or project's body, as shown with the current expansion sets.
    QList<Entry> rootBody(qsizetype rootPosition) const;
    void appendProjectBody(QList<Entry>& rows, qsizetype projectPosition, qsizetype rootPosition) const;
    void setExpanded(QSet<QUuid>& set, const QUuid& id, bool expanded);
    // Where a header's body starts and how many rows it has now.
    int bodyRowCount(int headerRow) const;
    int depthOf(WorkspaceTreeRow::Kind kind) const;
    bool isExpanded(const Entry& entry) const;
    WorkspaceTreeRow makeRow(const Entry& entry) const;

    WorkspaceViewModel& m_viewModel;
    AgentClock m_clock;
    QLocale m_countsLocale;
    QDateTime m_now;

    QList<WorkspaceRoot> m_roots;
    QList<CodexProject> m_projects;
    QList<CodexSession> m_sessions;
    // Positions in m_projects per root id and in m_sessions per project id, in list order.
    QHash<QUuid, QList<qsizetype>> m_projectsOfRoot;
    QHash<QUuid, QList<qsizetype>> m_sessionsOfProject;

    QSet<QUuid> m_expandedRootIDs;
    QSet<QUuid> m_expandedProjectIDs;
    QList<Entry> m_rows;
};
