/*
 * Turns mouse and key input on the workspace list into toggles of the model, and carries the root
 * selection across a model reset. A press on a header stores it in m_pressStart and hands it to
 * the delegate as the highlighted row; moves switch that highlight off and on, and the release
 * toggles the header if the pointer is still over it. Deletions and context menus leave as
 * signals, so nothing is deleted here. Around a reset, rememberSelection() stores ids and the
 * scroll value, and restoreSelection() looks the ids up among the new rows.
 */
#include "ui/workspace/WorkspaceTreeView.h"

#include "ui/workspace/WorkspaceTreeDelegate.h"
#include "ui/workspace/WorkspaceTreeModel.h"

#include <QContextMenuEvent>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

WorkspaceTreeView::WorkspaceTreeView(QWidget* parent)
    : QListView(parent), m_delegate(new WorkspaceTreeDelegate(this))
{
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The scroll bar counts pixels in this mode, so the value kept across a rebuild is a pixel
    // offset, not a row.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
    // Some room above the first row and below the last, as an inset list has.
    setViewportMargins(0, listInset, 0, listInset);
    // The viewport margins uncover strips of the view itself; filling them with the base colour
    // makes them match the list between them.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void WorkspaceTreeView::setTreeModel(WorkspaceTreeModel* model)
{
    m_model = model;
    setModel(model);
    // Connected after setModel(), so on a reset the list and its selection model have cleared
    // themselves before restoreSelection() runs; the other way round they would wipe what it
    // restored.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &WorkspaceTreeView::rememberSelection);
    connect(model, &QAbstractItemModel::modelReset, this, &WorkspaceTreeView::restoreSelection);
}

QList<QUuid> WorkspaceTreeView::selectedRootIDs() const
{
    QList<QUuid> ids;
    if (!m_model || !selectionModel())
        return ids;
    // The selection model gives its indexes in no promised order, so sorting by row is what makes
    // the result run top to bottom.
    QModelIndexList selected = selectionModel()->selectedIndexes();
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& index : std::as_const(selected)) {
        if (m_model->kind(index) == WorkspaceTreeRow::Kind::root)
            ids.append(index.data(WorkspaceTreeModel::itemIDRole).toUuid());
    }
    return ids;
}

QModelIndex WorkspaceTreeView::pressedIndex() const
{
    return m_delegate->pressedIndex();
}

bool WorkspaceTreeView::isHeader(const QModelIndex& index) const
{
    if (!m_model || !index.isValid())
        return false;
    const WorkspaceTreeRow::Kind kind = m_model->kind(index);
    return kind == WorkspaceTreeRow::Kind::root || kind == WorkspaceTreeRow::Kind::project;
}

// Repaints the row that loses the highlight and the row that gains it. An unchanged index returns
// early, so moving about inside one header costs no repaint.
void WorkspaceTreeView::setPressed(const QModelIndex& index)
{
    const QModelIndex before = m_delegate->pressedIndex();
    if (before == index)
        return;
    m_delegate->setPressedIndex(index);
    if (before.isValid())
        update(before);
    if (index.isValid())
        update(index);
}

void WorkspaceTreeView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (!isHeader(index)) {
        // Sessions and empty rows are no buttons, and a click on them leaves the selection be.
        if (index.isValid())
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        return;
    }
    // A root goes through the list's own press handling, which selects it and honours Ctrl and
    // Shift. A project just becomes the current row, so that Space acts on it while the selected
    // roots stay selected.
    if (m_model->kind(index) == WorkspaceTreeRow::Kind::root)
        QListView::mousePressEvent(event);
    else
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    // Held as a persistent index: it follows its header when rows are inserted or removed and
    // turns invalid on a reset, so a release after a rebuild toggles nothing.
    m_pressStart = index;
    setPressed(index);
}

void WorkspaceTreeView::mouseMoveEvent(QMouseEvent* event)
{
    // While a header is held the move is kept from the list, so dragging does not extend the
    // selection.
    if (!m_pressStart.isValid()) {
        QListView::mouseMoveEvent(event);
        return;
    }
    // Like a button: the highlight shows only while the pointer is over the header pressed.
    const bool inside = indexAt(event->position().toPoint()) == QModelIndex(m_pressStart);
    setPressed(inside ? QModelIndex(m_pressStart) : QModelIndex());
}

void WorkspaceTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressStart.isValid()) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const QModelIndex pressed = m_pressStart;
    // Cleared before the calls below, so the press is over whatever they set off; `pressed` keeps
    // the index for them.
    m_pressStart = QPersistentModelIndex();
    // A root's press went to the list too (it selects roots), so its release does as well.
    if (m_model->kind(pressed) == WorkspaceTreeRow::Kind::root)
        QListView::mouseReleaseEvent(event);
    setPressed(QModelIndex());
    if (indexAt(event->position().toPoint()) == pressed)
        m_model->toggle(pressed);
}

// Qt sends the second press of a quick pair as this event instead of a press. Unless it is treated
// as one, the next release finds no m_pressStart and two quick clicks flip a header once, not
// twice.
void WorkspaceTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click soon after the first is a click of its own on a header, as on a button.
    mousePressEvent(event);
}

void WorkspaceTreeView::keyPressEvent(QKeyEvent* event)
{
    if (m_model && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Space && isHeader(currentIndex())) {
            m_model->toggle(currentIndex());
            return;
        }
        // Delete is consumed even when no root is selected; the signal is then left out, which
        // keeps its list non-empty.
        if (event->key() == Qt::Key_Delete) {
            const QList<QUuid> roots = selectedRootIDs();
            if (!roots.isEmpty())
                emit deleteRequested(roots);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void WorkspaceTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit contextMenuRequested(index, event->globalPos());
}

// Runs while the old rows can still be read. Ids are stored because positions do not survive: a
// root at row 4 may stand at row 1 afterwards.
void WorkspaceTreeView::rememberSelection()
{
    m_keptSelection = selectedRootIDs();
    m_keptCurrentRoot = QUuid();
    if (isHeader(currentIndex()) && m_model->kind(currentIndex()) == WorkspaceTreeRow::Kind::root)
        m_keptCurrentRoot = currentIndex().data(WorkspaceTreeModel::itemIDRole).toUuid();
    m_keptScroll = verticalScrollBar()->value();
}

void WorkspaceTreeView::restoreSelection()
{
    QItemSelection selection;
    // A root that is gone gives row -1 and drops out of the selection. The rest are gathered first
    // and selected in one step.
    for (const QUuid& id : std::as_const(m_keptSelection)) {
        const int row = m_model->rowOfRoot(id);
        if (row >= 0)
            selection.select(m_model->index(row), m_model->index(row));
    }
    if (!selection.isEmpty())
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current row without touching the selection just restored.
    if (const int row = m_keptCurrentRoot.isNull() ? -1 : m_model->rowOfRoot(m_keptCurrentRoot); row >= 0)
        selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::NoUpdate);
    m_keptSelection.clear();
    // The rows are laid out now, so the list stays where it was instead of jumping to the top.
    if (m_keptScroll > 0) {
        // The scroll bar's range is brought up to date by the layout, and setValue() clamps to
        // that range. If 300 was kept and the new rows scroll to 120 at most, the list ends at
        // 120.
        doItemsLayout();
        verticalScrollBar()->setValue(m_keptScroll);
    }
}
