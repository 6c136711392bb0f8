#pragma once

#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QUuid>

class WorkspaceTreeDelegate;
class WorkspaceTreeModel;

// The list that shows the workspace tree (WorkspaceTreeModel), drawn by WorkspaceTreeDelegate.
//
// A disclosure header acts as one button over its whole rectangle: a primary click (pressed and
// released on the same header) or Space while it is the current row opens or closes it, and
// while it is held down it shows the pressed highlight. Session and empty rows take no action.
// Roots are the only rows that can be selected; the Delete key asks for the deletion of the
// selected roots and the context menu of any row in a root's subtree is that root's. The
// selection follows its roots, by id, when the model is rebuilt under it, and a rebuild keeps the
// scroll position. Main thread.
class WorkspaceTreeView : public QListView {
    Q_OBJECT
public:
    // Room between the frame and the first and last rows.
    static constexpr int listInset = 6;

    explicit WorkspaceTreeView(QWidget* parent = nullptr);

    void setTreeModel(WorkspaceTreeModel* model);
    WorkspaceTreeModel* treeModel() const { return m_model; }
    WorkspaceTreeDelegate* treeDelegate() const { return m_delegate; }

    // The ids of the selected roots, top to bottom.
    QList<QUuid> selectedRootIDs() const;
    // The header now held down, if any.
    QModelIndex pressedIndex() const;

signals:
    // The Delete key, with the ids of the selected roots (never empty).
    void deleteRequested(const QList<QUuid>& rootIDs);
    // A context menu was asked for over `index` at `globalPosition`.
    void contextMenuRequested(const QModelIndex& index, const QPoint& globalPosition);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool isHeader(const QModelIndex& index) const;
    void setPressed(const QModelIndex& index);
    void rememberSelection();
    void restoreSelection();

    WorkspaceTreeModel* m_model = nullptr;
    WorkspaceTreeDelegate* m_delegate;
    // The header a press began on, and whether the pointer is still over it.
    QPersistentModelIndex m_pressStart;
    // Kept across a rebuild of the model.
    QList<QUuid> m_keptSelection;
    QUuid m_keptCurrentRoot;
    int m_keptScroll = 0;
};
