/*
 * Flattens roots, projects and sessions into one list of rows for a list view. The model copies
 * the view model's lists and indexes projects by root id and sessions by project id; m_rows holds
 * small entries with a kind and positions in those copies, and data() builds the full row from
 * them on demand. A change signal leads to rebuild(), which resets the model, while opening or
 * closing a header inserts or removes just its body. Which headers are open is kept by id and so
 * outlasts a rebuild, but a position is good only until the next one.
 */
#include "ui/workspace/WorkspaceTreeModel.h"

#include "core/text/DisplayFormat.h"
#include "core/text/Localisation.h"
#include "ui/widgets/PlainText.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <algorithm>
#include <utility>

// m_now is read from the member m_clock, as the argument has been moved from by then. Members are
// set up in the order of their declaration, so m_clock has to be declared before m_now.
WorkspaceTreeModel::WorkspaceTreeModel(WorkspaceViewModel& viewModel, AgentClock clock, QObject* parent)
    : QAbstractListModel(parent),
      m_viewModel(viewModel),
      m_clock(std::move(clock)),
      m_countsLocale(QLocale::system()),
      m_now(m_clock())
{
    // Each list's change is taken at once; the rows always point into the model's own copies, so
    // a reload part-way through shows the new list beside the old ones, never a row that points
    // past the end of a list.
    connect(&viewModel, &WorkspaceViewModel::workspaceRootsChanged, this, [this] { rebuild(List::roots); });
    connect(&viewModel, &WorkspaceViewModel::codexProjectsChanged, this, [this] { rebuild(List::projects); });
    connect(&viewModel, &WorkspaceViewModel::codexSessionsChanged, this, [this] { rebuild(List::sessions); });
    rebuild(List::all);
}

int WorkspaceTreeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

Qt::ItemFlags WorkspaceTreeModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    // Only roots are selected: deletion, the one list-wide command, reaches roots only.
    if (m_rows[index.row()].kind == WorkspaceTreeRow::Kind::root)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

QVariant WorkspaceTreeModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Entry& entry = m_rows[index.row()];
    switch (role) {
    // Enough for the delegate's height lookup, without building the row's texts.
    case kindRole:
        return int(entry.kind);
    case rowRole:
        return QVariant::fromValue(makeRow(entry));
    case Qt::DisplayRole:
        return makeRow(entry).title;
    case Qt::ToolTipRole: {
        // The whole texts, which the row may show cut short.
        const WorkspaceTreeRow row = makeRow(entry);
        return row.detail.isEmpty() ? plainToolTip(row.title) : plainToolTip(row.title + QLatin1Char('\n') + row.detail);
    }
    case Qt::AccessibleTextRole: {
        const WorkspaceTreeRow row = makeRow(entry);
        QStringList parts{row.title};
        if (!row.detail.isEmpty())
            parts << row.detail;
        if (!row.trailing.isEmpty())
            parts << row.trailing;
        return parts.join(QStringLiteral(", "));
    }
    case rootIDRole:
        return m_roots[entry.rootPosition].id;
    case itemIDRole:
        switch (entry.kind) {
        case WorkspaceTreeRow::Kind::root:
            return m_roots[entry.item].id;
        case WorkspaceTreeRow::Kind::project:
            return m_projects[entry.item].id;
        case WorkspaceTreeRow::Kind::session:
            return m_sessions[entry.item].id;
        default:
            // An empty row's item is the position of the header it belongs to, not of something of
            // its own, so it has no id to give.
            return QUuid();
        }
    default:
        return {};
    }
}

QList<CodexProject> WorkspaceTreeModel::projects(const QUuid& rootID) const
{
    QList<CodexProject> found;
    for (const qsizetype position : m_projectsOfRoot.value(rootID))
        found.append(m_projects[position]);
    return found;
}

qsizetype WorkspaceTreeModel::sessionCount(const QUuid& projectID) const
{
    const auto found = m_sessionsOfProject.constFind(projectID);
    return found == m_sessionsOfProject.cend() ? 0 : found->size();
}

std::optional<WorkspaceRoot> WorkspaceTreeModel::workspaceRoot(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return std::nullopt;
    return m_roots[m_rows[index.row()].rootPosition];
}

int WorkspaceTreeModel::rowOfRoot(const QUuid& rootID) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        const Entry& entry = m_rows[row];
        // The kind is tested first, because in a project or session row item is a position in
        // another list. With an id listed twice, the first row wins.
        if (entry.kind == WorkspaceTreeRow::Kind::root && m_roots[entry.item].id == rootID)
            return row;
    }
    return -1;
}

WorkspaceTreeRow::Kind WorkspaceTreeModel::kind(const QModelIndex& index) const
{
    return WorkspaceTreeRow::Kind(index.data(kindRole).toInt());
}

void WorkspaceTreeModel::setRootExpanded(const QUuid& rootID, bool expanded)
{
    setExpanded(m_expandedRootIDs, rootID, expanded);
}

void WorkspaceTreeModel::setProjectExpanded(const QUuid& projectID, bool expanded)
{
    // The id is recorded even while the project's root is closed; rootBody() then shows the
    // sessions when the root opens.
    setExpanded(m_expandedProjectIDs, projectID, expanded);
}

bool WorkspaceTreeModel::toggle(const QModelIndex& index)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const Entry entry = m_rows[index.row()];
    if (entry.kind == WorkspaceTreeRow::Kind::root) {
        const QUuid id = m_roots[entry.item].id;
        setRootExpanded(id, !m_expandedRootIDs.contains(id));
        return true;
    }
    if (entry.kind == WorkspaceTreeRow::Kind::project) {
        const QUuid id = m_projects[entry.item].id;
        setProjectExpanded(id, !m_expandedProjectIDs.contains(id));
        return true;
    }
    return false;
}

void WorkspaceTreeModel::setCountsLocale(const QLocale& locale)
{
    if (locale == m_countsLocale)
        return;
    m_countsLocale = locale;
    // Naming no roles means that all may have changed. An empty model is skipped, as its last row
    // would be -1.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

void WorkspaceTreeModel::refreshRelativeTimes()
{
    m_now = m_clock();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {rowRole, Qt::DisplayRole});
}

// The work lies between beginResetModel() and endResetModel(), since replacing a list makes the
// positions in m_rows stale until they are built anew. Persistent indexes do not survive the
// reset.
void WorkspaceTreeModel::rebuild(List changed)
{
    beginResetModel();
    // Copies share the view model's storage until one side changes. The other lists' indexes
    // still hold: each list is indexed only when it changed.
    if (changed == List::roots || changed == List::all) {
        m_roots = m_viewModel.workspaceRoots();
    }
    if (changed == List::projects || changed == List::all) {
        m_projects = m_viewModel.codexProjects();
        // Emptied first, or positions from the old list would stay beside the new ones.
        m_projectsOfRoot.clear();
        for (qsizetype position = 0; position < m_projects.size(); ++position)
            m_projectsOfRoot[m_projects[position].workspaceRootID].append(position);
    }
    if (changed == List::sessions || changed == List::all) {
        m_sessions = m_viewModel.codexSessions();
        m_sessionsOfProject.clear();
        for (qsizetype position = 0; position < m_sessions.size(); ++position)
            m_sessionsOfProject[m_sessions[position].projectID].append(position);
    }

    // Built anew whichever list changed. The open ids are not pruned, so a root that goes and
    // comes back is still open. With two roots, the first open over one closed project, the rows
    // are root, project, root.
    m_rows.clear();
    for (qsizetype position = 0; position < m_roots.size(); ++position) {
        m_rows.append({WorkspaceTreeRow::Kind::root, position, position});
        if (m_expandedRootIDs.contains(m_roots[position].id))
            m_rows.append(rootBody(position));
    }
    endResetModel();
}

// Gives the rows below an open root, without its header. There is at least one, as an empty root
// gets a noProjects row. Two projects, the first open with three sessions, give 1 + 3 + 1 = 5
// rows.
QList<WorkspaceTreeModel::Entry> WorkspaceTreeModel::rootBody(qsizetype rootPosition) const
{
    QList<Entry> rows;
    const auto projects = m_projectsOfRoot.constFind(m_roots[rootPosition].id);
    if (projects == m_projectsOfRoot.cend() || projects->isEmpty()) {
        rows.append({WorkspaceTreeRow::Kind::noProjects, rootPosition, rootPosition});
        return rows;
    }
    for (const qsizetype project : *projects) {
        rows.append({WorkspaceTreeRow::Kind::project, project, rootPosition});
        if (m_expandedProjectIDs.contains(m_projects[project].id))
            appendProjectBody(rows, project, rootPosition);
    }
    return rows;
}

// Appends to the caller's rows, so it serves both rootBody() and a single project opened in
// setExpanded(). It too adds at least one row.
void WorkspaceTreeModel::appendProjectBody(QList<Entry>& rows, qsizetype projectPosition, qsizetype rootPosition) const
{
    const auto sessions = m_sessionsOfProject.constFind(m_projects[projectPosition].id);
    if (sessions == m_sessionsOfProject.cend() || sessions->isEmpty()) {
        rows.append({WorkspaceTreeRow::Kind::noSessions, projectPosition, rootPosition});
        return;
    }
    rows.reserve(rows.size() + sessions->size());
    for (const qsizetype session : *sessions)
        rows.append({WorkspaceTreeRow::Kind::session, session, rootPosition});
}

// The set is told apart by its address below, so it must be one of the model's two members, not a
// copy.
void WorkspaceTreeModel::setExpanded(QSet<QUuid>& set, const QUuid& id, bool expanded)
{
    if (set.contains(id) == expanded)
        return;
    // Changed before the rows are, since views may read rows again during the signals below and
    // isExpanded() answers from this set.
    if (expanded)
        set.insert(id);
    else
        set.remove(id);

    // Every shown header with this id follows (a root listed twice under one id opens twice).
    const WorkspaceTreeRow::Kind headerKind =
        &set == &m_expandedRootIDs ? WorkspaceTreeRow::Kind::root : WorkspaceTreeRow::Kind::project;
    for (int row = 0; row < m_rows.size(); ++row) {
        // A copy, as a reference into m_rows could dangle once rows are inserted or removed.
        const Entry entry = m_rows[row];
        if (entry.kind != headerKind)
            continue;
        const QUuid entryID = headerKind == WorkspaceTreeRow::Kind::root ? m_roots[entry.item].id : m_projects[entry.item].id;
        if (entryID != id)
            continue;
        if (expanded) {
            QList<Entry> body;
            if (headerKind == WorkspaceTreeRow::Kind::root)
                body = rootBody(entry.item);
            else
                appendProjectBody(body, entry.item, entry.rootPosition);
            // Both ends of the range count: a header at row 4 with three sessions announces rows 5
            // to 7. The body is built beforehand because its size is needed here, and as it is
            // never empty the range is valid.
            beginInsertRows({}, row + 1, row + int(body.size()));
            // Opens a gap of blank entries and fills it before endInsertRows(), so that views told
            // of the new rows find them complete.
            m_rows.insert(row + 1, body.size(), Entry{});
            std::move(body.begin(), body.end(), m_rows.begin() + row + 1);
            endInsertRows();
            emit dataChanged(index(row), index(row));
            // Steps over the new body, which holds no header of this kind.
            row += int(body.size());
        } else {
            // Closing a root takes its open projects' sessions along; their ids stay in
            // m_expandedProjectIDs, so the root opens again as it was.
            const int count = bodyRowCount(row);
            if (count > 0) {
                beginRemoveRows({}, row + 1, row + count);
                m_rows.remove(row + 1, count);
                endRemoveRows();
            }
            emit dataChanged(index(row), index(row));
        }
    }
}

// Counts the deeper rows right after the header. For depths 0, 1, 2, 2, 1, 0 the header at row 0
// stops at row 5 and has 4, the one at row 1 stops at row 4 and has 2.
int WorkspaceTreeModel::bodyRowCount(int headerRow) const
{
    const int depth = depthOf(m_rows[headerRow].kind);
    int row = headerRow + 1;
    while (row < m_rows.size() && depthOf(m_rows[row].kind) > depth)
        ++row;
    return row - headerRow - 1;
}

// An empty row shares the depth of the rows it stands in for, so bodyRowCount() counts it as body
// and the delegate indents it alike.
int WorkspaceTreeModel::depthOf(WorkspaceTreeRow::Kind kind) const
{
    switch (kind) {
    case WorkspaceTreeRow::Kind::root:
        return 0;
    case WorkspaceTreeRow::Kind::project:
    case WorkspaceTreeRow::Kind::noProjects:
        return 1;
    case WorkspaceTreeRow::Kind::session:
    case WorkspaceTreeRow::Kind::noSessions:
        return 2;
    }
    return 0;
}

bool WorkspaceTreeModel::isExpanded(const Entry& entry) const
{
    if (entry.kind == WorkspaceTreeRow::Kind::root)
        return m_expandedRootIDs.contains(m_roots[entry.item].id);
    if (entry.kind == WorkspaceTreeRow::Kind::project)
        return m_expandedProjectIDs.contains(m_projects[entry.item].id);
    return false;
}

// Built from the copies at every call and not kept, so a new locale or time shows as soon as
// dataChanged() makes a view ask again.
WorkspaceTreeRow WorkspaceTreeModel::makeRow(const Entry& entry) const
{
    WorkspaceTreeRow row;
    row.kind = entry.kind;
    row.depth = depthOf(entry.kind);
    row.expanded = isExpanded(entry);
    switch (entry.kind) {
    case WorkspaceTreeRow::Kind::root: {
        const WorkspaceRoot& root = m_roots[entry.item];
        const auto projects = m_projectsOfRoot.constFind(root.id);
        row.symbol = QStringLiteral("folder");
        row.title = root.name;
        row.detail = root.path;
        row.trailing = DisplayFormat::groupedCount(projects == m_projectsOfRoot.cend() ? 0 : projects->size(), m_countsLocale);
        break;
    }
    case WorkspaceTreeRow::Kind::project: {
        const CodexProject& project = m_projects[entry.item];
        row.symbol = QStringLiteral("folder.fill");
        row.title = project.name;
        row.detail = project.canonicalPath;
        row.trailing = DisplayFormat::groupedCount(sessionCount(project.id), m_countsLocale);
        break;
    }
    case WorkspaceTreeRow::Kind::session: {
        const CodexSession& session = m_sessions[entry.item];
        row.symbol = QStringLiteral("text.bubble");
        row.title = session.title;
        row.detail = session.providerSessionID;
        // Session rows all measure from the same m_now, which after construction moves only in
        // refreshRelativeTimes().
        row.trailing = DisplayFormat::relativeTime(session.lastActivityAt, m_now, appLocale());
        break;
    }
    case WorkspaceTreeRow::Kind::noProjects:
        row.title = localizedString(QStringLiteral("No Codex projects found"));
        break;
    case WorkspaceTreeRow::Kind::noSessions:
        row.title = localizedString(QStringLiteral("No Codex sessions found"));
        break;
    }
    return row;
}
