#pragma once

#include "core/settings/AgentClock.h"
#include "workspace/catalogue/WorkspaceRoot.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class AlertDialog;
class EmptyStatePanel;
class FlagPresenter;
class FolderChooser;
class QLabel;
class QMenu;
class QToolButton;
class WorkspaceTreeModel;
class WorkspaceTreeView;
class WorkspaceViewModel;

// The workspace section's screen: the catalogue as a tree of workspace roots, the Codex
// projects under each and the sessions of each project, with three toolbar actions (scan the
// Codex data folder, add a workspace directory, authorise the Codex data folder), disabled
// exactly while the view model is loading.
//
// What shows follows the view model's state: idle or loading, the indicator "workspace.loading";
// failed, the failure state "workspace.error" whose Try Again loads; loaded without roots, the
// empty state with its add button "workspace.newTask"; loaded with roots, the tree
// "workspace.list" (every root and project starting collapsed, the expansion kept for the
// screen's life across reloads and scans). Any error of the view model shows in an alert whose
// dismissal clears it. Each time the screen is shown it loads the catalogue unless one load has
// succeeded.
//
// Roots are added through the workspace folder chooser and the view model; `onWorkspaceChanged`
// runs after a directory was taken and after roots were deleted. A chosen Codex data folder goes
// to `onCodexStoreChanged` at once; the screen itself neither scans nor reloads then. A root is
// deleted from its context menu only while it is still listed unchanged; the Delete key deletes
// the selected roots at the positions they have at that moment. Relative times follow the clock
// and are redrawn while the screen is shown. Main thread; the view model, the chooser and the
// callbacks' targets outlive the operations the screen starts.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    WorkspaceView(WorkspaceViewModel& viewModel, std::shared_ptr<FolderChooser> folderChooser, AgentClock clock,
                  std::function<void()> onWorkspaceChanged, std::function<void(const QString&)> onCodexStoreChanged,
                  QWidget* parent = nullptr);
    ~WorkspaceView() override;

    // The add-directory action: the workspace folder chooser, then the view model.
    void addWorkspaceDirectory();
    // The Codex data folder action: its chooser, then `onCodexStoreChanged`.
    void authorizeCodexDataFolder();
    // The scan action.
    void scanCodexWorkspace();
    // Deletes one root from its context menu: only when a root equal in every field to `root`
    // is still listed, at the first such position.
    void deleteRoot(const WorkspaceRoot& root);
    // Deletes the roots at these positions of the view model's list.
    void deleteRoots(const QSet<qsizetype>& positions);
    // The context menu of the root whose subtree holds `index` (its one item, "Delete", bound to
    // that root as it is now); null for no row.
    QMenu* makeRootMenu(const QModelIndex& index);

    // Swaps the chooser, as tests do on a screen the main window built.
    void setFolderChooser(std::shared_ptr<FolderChooser> folderChooser);
    // How often the relative times are redrawn while shown (every second unless set).
    void setRelativeTimeRefreshInterval(std::chrono::milliseconds interval);

    WorkspaceTreeModel& treeModel() const { return *m_model; }
    WorkspaceTreeView* treeView() const { return m_tree; }
    QToolButton* scanButton() const { return m_scanButton; }
    QToolButton* addButton() const { return m_addButton; }
    QToolButton* codexFolderButton() const { return m_codexButton; }
    // The page shown now: the loading indicator, the failure state, the empty state or the tree.
    QWidget* currentContent() const { return m_current; }
    QWidget* loadingPage() const { return m_loading; }
    EmptyStatePanel* errorPage() const { return m_error; }
    EmptyStatePanel* emptyPage() const { return m_empty; }
    // The alert while one shows.
    AlertDialog* alert() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showState();
    void updateAlert();
    void deleteSelectedRoots(const QList<QUuid>& rootIDs);
    void showRootMenu(const QModelIndex& index, const QPoint& globalPosition);

    WorkspaceViewModel& m_viewModel;
    std::shared_ptr<FolderChooser> m_folderChooser;
    std::function<void()> m_onWorkspaceChanged;
    std::function<void(const QString&)> m_onCodexStoreChanged;
    WorkspaceTreeModel* m_model;

    QToolButton* m_scanButton;
    QToolButton* m_addButton;
    QToolButton* m_codexButton;
    QWidget* m_loading;
    EmptyStatePanel* m_error;
    EmptyStatePanel* m_empty;
    WorkspaceTreeView* m_tree;
    QWidget* m_current = nullptr;
    FlagPresenter* m_alertPresenter = nullptr;
    QTimer m_relativeTimeRefresh;
};
