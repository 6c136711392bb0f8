/*
 * Puts together the workspace screen: a header with three buttons above a body in which one of
 * four pages shows, namely loading, error, empty or the tree. User actions start work on the view
 * model through startGuarded(), and the outcome comes back through the view model's signals, which
 * showState() and the alert follow. Adding and deleting roots also run m_onWorkspaceChanged when
 * they finish, while a chosen Codex data folder goes straight to m_onCodexStoreChanged. The view
 * model is held by reference and has to outlive the screen. The first load waits until the screen
 * is shown.
 */
#include "ui/workspace/WorkspaceView.h"

#include "core/async/StartGuarded.h"
#include "core/text/Localisation.h"
#include "ui/look/AppFont.h"
#include "ui/look/AppIcons.h"
#include "ui/look/ButtonStyle.h"
#include "ui/main/ScreenHeader.h"
#include "ui/widgets/AlertDialog.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/FlagPresenter.h"
#include "ui/widgets/FolderChooser.h"
#include "ui/widgets/PlainText.h"
#include "ui/workspace/WorkspaceTreeModel.h"
#include "ui/workspace/WorkspaceTreeView.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>

namespace {

// The pace at which relative times are redrawn while the screen is shown, unless
// setRelativeTimeRefreshInterval() replaces it.
constexpr std::chrono::seconds workspaceViewRelativeTimeRefresh{1};

// One icon-only toolbar button, its text as tooltip and accessible name.
QToolButton* workspaceViewToolButton(const QString& symbol, const QString& text, QWidget* parent)
{
    auto* button = new ScreenHeaderButton(symbol, QString(), parent);
    button->setAccessibleName(text);
    setPlainToolTip(*button, text);
    return button;
}

// The chooser of a workspace directory: one existing folder, no new folders, hidden files as
// the platform shows them.
FolderChooserOptions workspaceDirectoryChooserOptions()
{
    FolderChooserOptions options;
    options.choosesFiles = false;
    options.choosesFolders = true;
    options.canCreateFolders = false;
    options.showsHiddenFiles = false;
    options.title = localizedString(QStringLiteral("Select Workspace Directory"));
    options.message = localizedString(QStringLiteral("Please select a directory to authorize for Codex project discovery."));
    options.prompt = localizedString(QStringLiteral("Select"));
    return options;
}

// The chooser of the Codex data folder shows hidden files, so that ".codex" can be chosen.
FolderChooserOptions codexDataFolderChooserOptions()
{
    // No prompt is set here, so it stays as FolderChooserOptions starts it, unlike the "Select" of
    // the workspace chooser.
    FolderChooserOptions options;
    options.choosesFiles = false;
    options.choosesFolders = true;
    options.canCreateFolders = false;
    options.showsHiddenFiles = true;
    options.title = localizedString(QStringLiteral("Select Codex Data Folder"));
    options.message = localizedString(QStringLiteral("Choose the Codex data folder, usually named .codex."));
    return options;
}

} // namespace

// Builds every page up front and lets showState() choose between them, so a later change of state
// shows and hides widgets without creating any. The clock is moved into the tree model, which is
// what reads it. Both callbacks may be empty, as they are tested before each call; the folder
// chooser may not be null by the time a folder is asked for.
WorkspaceView::WorkspaceView(WorkspaceViewModel& viewModel, std::shared_ptr<FolderChooser> folderChooser,
                             AgentClock clock, std::function<void()> onWorkspaceChanged,
                             std::function<void(const QString&)> onCodexStoreChanged, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_folderChooser(std::move(folderChooser)),
      m_onWorkspaceChanged(std::move(onWorkspaceChanged)),
      m_onCodexStoreChanged(std::move(onCodexStoreChanged)),
      m_model(new WorkspaceTreeModel(viewModel, std::move(clock), this)),
      m_scanButton(workspaceViewToolButton(QStringLiteral("arrow.clockwise"),
                                           localizedString(QStringLiteral("Scan Codex Projects")), this)),
      m_addButton(workspaceViewToolButton(QStringLiteral("plus"),
                                          localizedString(QStringLiteral("Add Workspace Directory")), this)),
      m_codexButton(workspaceViewToolButton(QStringLiteral("brain.head.profile"),
                                            localizedString(QStringLiteral("Authorize Codex Data Folder")), this)),
      m_loading(new QWidget(this)),
      m_error(new EmptyStatePanel(QStringLiteral("exclamationmark.triangle"),
                                  localizedString(QStringLiteral("Workspace unavailable")),
                                  localizedString(QStringLiteral("The local workspace could not be opened.")), this)),
      m_empty(new EmptyStatePanel(QStringLiteral("folder.badge.plus"),
                                  localizedString(QStringLiteral("No Workspace Directories")),
                                  localizedString(QStringLiteral("Add a directory to authorize local Codex project discovery.")),
                                  this)),
      m_tree(new WorkspaceTreeView(this))
{
    setObjectName(QStringLiteral("workspace.screen"));

    auto* header = new ScreenHeader(localizedString(QStringLiteral("Workspace")), this);
    connect(m_scanButton, &QToolButton::clicked, this, &WorkspaceView::scanCodexWorkspace);
    connect(m_addButton, &QToolButton::clicked, this, &WorkspaceView::addWorkspaceDirectory);
    connect(m_codexButton, &QToolButton::clicked, this, &WorkspaceView::authorizeCodexDataFolder);
    for (QToolButton* button : {m_scanButton, m_addButton, m_codexButton})
        header->addActionWidget(button);

    m_loading->setObjectName(QStringLiteral("workspace.loading"));
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new BusyIndicator(localizedString(QStringLiteral("Scanning Workspace")), m_loading), 0,
                             Qt::AlignCenter);

    m_error->setObjectName(QStringLiteral("workspace.error"));
    m_error->titleLabel()->setFont(appFont(FontRole::title3, semibold(font())));
    // Nothing is left to do when the load ends: its result arrives through stateChanged, which
    // swaps this page for another.
    QPushButton* tryAgain = m_error->setButton(localizedString(QStringLiteral("Try Again")), [this] {
        startGuarded(&m_viewModel, m_viewModel.load(), [] {});
    });
    applyProminentStyle(*tryAgain);

    m_empty->titleLabel()->setObjectName(QStringLiteral("workspace.empty.title"));
    m_empty->titleLabel()->setFont(appFont(FontRole::title3, semibold(font())));
    QPushButton* add = m_empty->setButton(localizedString(QStringLiteral("Add Workspace Directory")),
                                          [this] { addWorkspaceDirectory(); });
    add->setObjectName(QStringLiteral("workspace.newTask"));
    applyProminentStyle(*add);
    // The symbol takes the colour of the text it stands beside on the accent fill.
    setButtonSymbol(*add, QStringLiteral("plus"), ColorRole::selected);
    // The style's hint leaves a text with an icon touching the frame.
    add->setMinimumWidth(add->sizeHint().width() + 12);

    m_tree->setObjectName(QStringLiteral("workspace.list"));
    m_tree->setAccessibleName(localizedString(QStringLiteral("Workspace")));
    // The model was made in the initialiser list, so it exists before the tree and before the
    // timer connection below.
    m_tree->setTreeModel(m_model);
    connect(m_tree, &WorkspaceTreeView::deleteRequested, this, &WorkspaceView::deleteSelectedRoots);
    connect(m_tree, &WorkspaceTreeView::contextMenuRequested, this, &WorkspaceView::showRootMenu);

    QVBoxLayout* layout = stackUnderHeader(*this, header);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(32, 16, 32, 32);
    // All four pages share one box layout with equal stretch. Hidden widgets take no room in it,
    // so the visible page fills the whole body. The list type is spelled out because the pages
    // have different pointer types, from which none could be deduced.
    for (QWidget* page : std::initializer_list<QWidget*>{m_loading, m_error, m_empty, m_tree})
        body->addWidget(page, 1);
    layout->addLayout(body, 1);

    // Sets the pace without starting the timer; showEvent() and hideEvent() start and stop it.
    m_relativeTimeRefresh.setInterval(workspaceViewRelativeTimeRefresh);
    connect(&m_relativeTimeRefresh, &QTimer::timeout, m_model, &WorkspaceTreeModel::refreshRelativeTimes);

    // Both signals are needed, because the page depends on the state and on whether there are
    // roots. Deleting the last root, for example, has to replace the tree with the empty panel
    // even if the state stays the same.
    connect(&m_viewModel, &WorkspaceViewModel::stateChanged, this, &WorkspaceView::showState);
    connect(&m_viewModel, &WorkspaceViewModel::workspaceRootsChanged, this, &WorkspaceView::showState);
    // Chooses the first page by hand, as no signal has arrived yet.
    showState();

    // The alert stands for the view model's error: shown while one is set, and its dismissal
    // (OK, Escape, closing it) clears it.
    m_alertPresenter = new FlagPresenter(
        &m_viewModel, &WorkspaceViewModel::errorChanged, [this] { return m_viewModel.error().has_value(); },
        [this](bool raised) {
            // Reached when the flag is lowered. The test skips an error that is already gone, so a
            // clear that came from the view model is not written back to it.
            if (!raised && m_viewModel.error())
                m_viewModel.setError(std::nullopt);
        },
        [this]() -> QDialog* {
            // Read when the dialog is made, not when the presenter is. The general title and empty
            // message stand in should no error be set at that moment.
            const std::optional<WorkspaceViewError>& error = m_viewModel.error();
            return new AlertDialog(error ? error->title() : localizedString(QStringLiteral("Workspace Error")),
                                   error ? error->message() : QString(), this);
        },
        this);
    // Opening and closing the alert stay with the presenter; this connection just rewrites the
    // texts of one that is already open.
    connect(&m_viewModel, &WorkspaceViewModel::errorChanged, this, &WorkspaceView::updateAlert);
}

WorkspaceView::~WorkspaceView() = default;

// Null while the presenter has no dialog, since qobject_cast passes a null pointer through.
AlertDialog* WorkspaceView::alert() const
{
    return qobject_cast<AlertDialog*>(m_alertPresenter->dialog());
}

// Takes effect at the next request for a folder, because both choosing methods read the member
// when they are called. They use it unchecked, so it must not be null.
void WorkspaceView::setFolderChooser(std::shared_ptr<FolderChooser> folderChooser)
{
    m_folderChooser = std::move(folderChooser);
}

// A running timer carries on at the new interval; a stopped one stays stopped until the screen is
// next shown.
void WorkspaceView::setRelativeTimeRefreshInterval(std::chrono::milliseconds interval)
{
    m_relativeTimeRefresh.setInterval(interval);
}

void WorkspaceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored. hideEvent() ignores their counterpart, so the timer is still running and there is
    // nothing to restart or load.
    if (event->spontaneous())
        return;
    // The times stood still while the screen was hidden, so they are brought up to date at once
    // instead of after the first timer interval.
    m_model->refreshRelativeTimes();
    m_relativeTimeRefresh.start();
    // Loads on the first showing and skips it on later ones once the view model reports that it
    // has loaded.
    if (!m_viewModel.hasLoaded())
        startGuarded(&m_viewModel, m_viewModel.load(), [] {});
}

void WorkspaceView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_relativeTimeRefresh.stop();
}

// Derives the whole screen from the view model's present state and roots, with no memory of the
// previous page, so it can be called at any time and repeatedly.
void WorkspaceView::showState()
{
    const WorkspaceLoadState state = m_viewModel.state();
    // The buttons are disabled during loading alone. They stay usable after a failure, when the
    // error page shows.
    for (QToolButton* button : {m_scanButton, m_addButton, m_codexButton})
        button->setEnabled(state != WorkspaceLoadState::loading);
    QWidget* shown = m_tree;
    // The state is tested before the roots, so a list that is empty because nothing has been read
    // yet does not pass for a workspace without directories. With no roots, loading shows the busy
    // page and a finished load the empty panel; with two roots a finished load shows the tree.
    // Idle counts as loading, which covers the time before the first load.
    if (state == WorkspaceLoadState::idle || state == WorkspaceLoadState::loading)
        shown = m_loading;
    else if (state == WorkspaceLoadState::failed)
        shown = m_error;
    else if (m_viewModel.workspaceRoots().isEmpty())
        shown = m_empty;
    for (QWidget* page : std::initializer_list<QWidget*>{m_loading, m_error, m_empty, m_tree})
        page->setVisible(page == shown);
    m_current = shown;
}

void WorkspaceView::updateAlert()
{
    // An error replaced by another while the alert shows: the alert tells the new one.
    AlertDialog* shown = alert();
    const std::optional<WorkspaceViewError>& error = m_viewModel.error();
    // With the error cleared there is no text to show, and with no alert open there is nothing to
    // rewrite.
    if (!shown || !error)
        return;
    // The title stands in two places, the window title and the label, and both change so that
    // neither keeps the earlier error's text.
    shown->setWindowTitle(error->title());
    setPlainText(*shown->titleLabel(), error->title());
    setPlainText(*shown->messageLabel(), error->message());
}

void WorkspaceView::scanCodexWorkspace()
{
    // Unlike adding or deleting a root, a scan does not run m_onWorkspaceChanged when it ends.
    startGuarded(&m_viewModel, m_viewModel.scanCodexWorkspace(), [] {});
}

// Serves both the header button and the button of the empty panel. The answer comes through a
// callback, so it may arrive after the screen is gone; the guarded pointer catches that. No
// folder, or an empty path, ends it without a change.
void WorkspaceView::addWorkspaceDirectory()
{
    const QPointer<WorkspaceView> alive(this);
    m_folderChooser->choose(this, workspaceDirectoryChooserOptions(), [alive](std::optional<QString> folder) {
        if (!alive || !folder || folder->isEmpty())
            return;
        // What follows the view model runs while the view model (and so the window that gave the
        // callback) exists, even when the screen has gone meanwhile.
        startGuarded(&alive->m_viewModel, alive->m_viewModel.addWorkspaceRoot(*folder),
                     [changed = alive->m_onWorkspaceChanged](bool taken) {
                         // `taken` is the result of addWorkspaceRoot(); when it is false, the
                         // callback is not run. `changed` is a copy, so this step does not reach
                         // back into the screen.
                         if (taken && changed)
                             changed();
                     });
    });
}

// The chosen path does not go to the view model: it is handed to m_onCodexStoreChanged, and no
// load or scan is started here. Without that callback the choice has no effect.
void WorkspaceView::authorizeCodexDataFolder()
{
    const QPointer<WorkspaceView> alive(this);
    m_folderChooser->choose(this, codexDataFolderChooserOptions(), [alive](std::optional<QString> folder) {
        if (!alive || !folder || folder->isEmpty())
            return;
        if (alive->m_onCodexStoreChanged)
            alive->m_onCodexStoreChanged(*folder);
    });
}

void WorkspaceView::deleteRoot(const WorkspaceRoot& root)
{
    // The menu was built for the root as it was then; a root changed since is left alone.
    const QList<WorkspaceRoot>& roots = m_viewModel.workspaceRoots();
    // Compares whole roots with ==, where deleteSelectedRoots() goes by id alone.
    const auto found = std::find(roots.cbegin(), roots.cend(), root);
    if (found == roots.cend())
        return;
    // The view model deletes by position, so the iterator is turned into one: a root found third
    // is passed as the set {2}. The callback is captured by copy instead of through `this`, since
    // the screen may be gone when the deletion ends.
    startGuarded(&m_viewModel, m_viewModel.deleteWorkspaceRoots({qsizetype(found - roots.cbegin())}),
                 [changed = m_onWorkspaceChanged] {
                     if (changed)
                         changed();
                 });
}

void WorkspaceView::deleteRoots(const QSet<qsizetype>& positions)
{
    // The callback runs whatever the deletion's outcome.
    startGuarded(&m_viewModel, m_viewModel.deleteWorkspaceRoots(positions), [changed = m_onWorkspaceChanged] {
        if (changed)
            changed();
    });
}

void WorkspaceView::deleteSelectedRoots(const QList<QUuid>& rootIDs)
{
    // The positions are those of this moment, handed over at once: the view model resolves them
    // to roots before anything else can change its list.
    const QList<WorkspaceRoot>& roots = m_viewModel.workspaceRoots();
    // All positions go over in a single call because they refer to one state of the list. With
    // roots A, B, C and D and the ids of B and D, the set is {1, 3}; deleting B by itself first
    // would move D to 2 and make the 3 wrong.
    QSet<qsizetype> positions;
    // An id that is no longer listed is skipped. If none is left, no deletion starts and the
    // callback does not run.
    for (const QUuid& id : rootIDs) {
        const auto found = std::find_if(roots.cbegin(), roots.cend(), [&](const WorkspaceRoot& root) { return root.id == id; });
        if (found != roots.cend())
            positions.insert(found - roots.cbegin());
    }
    if (!positions.isEmpty())
        deleteRoots(positions);
}

// Builds the menu without showing it. A row anywhere in a subtree, such as a session, gives the
// menu of the root above it; an index without a root gives null, which callers have to check.
QMenu* WorkspaceView::makeRootMenu(const QModelIndex& index)
{
    const std::optional<WorkspaceRoot> root = m_model->workspaceRoot(index);
    if (!root)
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("workspace.rootMenu"));
    QAction* remove = menu->addAction(localizedString(QStringLiteral("Delete")));
    remove->setObjectName(QStringLiteral("workspace.rootMenu.delete"));
    // The root is captured by value, because the rows may be rebuilt while the menu is open and
    // the index would then no longer lead to it.
    connect(remove, &QAction::triggered, this, [this, root = *root] { deleteRoot(root); });
    return menu;
}

void WorkspaceView::showRootMenu(const QModelIndex& index, const QPoint& globalPosition)
{
    QMenu* menu = makeRootMenu(index);
    if (!menu)
        return;
    // popup() returns at once, so the menu has to outlive this function. Each request makes a new
    // one with the screen as its parent; without this attribute they would pile up until the
    // screen is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}
