/*
 * Shows one of three pages according to the view model's load state, and keeps the content page in
 * step with the model through its signals. Showing the screen starts a load if none has succeeded,
 * then refreshes the runtime's connection data; the Reload and Try Again buttons only start a
 * load. Results are not handed back to the screen directly: stateChanged picks the page and
 * codexSessionsChanged rebuilds the session rows. The QR code sheet is a child of the window, so
 * the screen tracks it with a flag and a guarded pointer and deletes it itself.
 */
#include "ui/screens/overview/OverviewView.h"

#include "agent/AgentRuntime.h"
#include "core/async/StartGuarded.h"
#include "core/text/Localisation.h"
#include "ui/main/ScreenHeader.h"
#include "ui/look/ButtonStyle.h"
#include "ui/screens/overview/AgentConnectionQRCodeView.h"
#include "ui/screens/connection/ConnectionStatusCard.h"
#include "ui/screens/overview/OverviewRecentCodexSessionRow.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/EmptyStatePanel.h"
#include "ui/widgets/LeadingScrollPage.h"
#include "ui/widgets/PlainText.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {

constexpr int overviewRecentSessionLimit = 5;

} // namespace

OverviewView::OverviewView(WorkspaceViewModel& viewModel, AgentRuntime& runtime, AgentClock clock, QWidget* parent)
    : QWidget(parent),
      m_viewModel(viewModel),
      m_runtime(runtime),
      m_clock(std::move(clock)),
      m_reload(nullptr),
      m_pages(new QWidget(this)),
      m_loading(new QWidget),
      m_error(new EmptyStatePanel(QStringLiteral("exclamationmark.triangle"),
                                  localizedString(QStringLiteral("Workspace unavailable")),
                                  localizedString(QStringLiteral("The local workspace could not be opened.")))),
      m_content(new QWidget),
      m_card(nullptr),
      m_sessionsGroup(new QGroupBox(localizedString(QStringLiteral("Recent Codex Sessions")))),
      m_sessionsLayout(new QVBoxLayout)
{
    auto* header = new ScreenHeader(localizedString(QStringLiteral("Overview")), this);
    m_reload = header->addButton(QStringLiteral("overview.reload"), QStringLiteral("arrow.clockwise"),
                                 localizedString(QStringLiteral("Reload")));
    setPlainToolTip(*m_reload, localizedString(QStringLiteral("Reload Overview")));

    // The three pages of the catalogue's state.
    m_loading->setObjectName(QStringLiteral("overview.loading"));
    m_loading->setMinimumHeight(300);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new BusyIndicator(localizedString(QStringLiteral("Loading Overview")), m_loading), 0,
                             Qt::AlignCenter);
    m_error->setObjectName(QStringLiteral("overview.error"));
    m_error->setMinimumPanelHeight(300);
    // Try Again runs the same reload as the header button, so a second failure simply brings this
    // page back.
    applyProminentStyle(*m_error->setButton(localizedString(QStringLiteral("Try Again")), [this] { reload(); }));

    // The card gets the workspace count as it is now; the workspaceRootsChanged connection below
    // keeps it current.
    m_card = new ConnectionStatusCard(static_cast<int>(m_viewModel.workspaceRoots().size()), m_runtime,
                                      [this] { openConnectionQRCode(); }, m_content);
    m_sessionsLayout->setContentsMargins(16, 0, 16, 0);
    m_sessionsLayout->setSpacing(0);
    m_sessionsGroup->setLayout(m_sessionsLayout);
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(28);
    contentLayout->addWidget(m_card);
    contentLayout->addWidget(m_sessionsGroup);
    contentLayout->addStretch(1);

    // One page at a time; the hidden ones take no room, so the column is as tall as the page shown.
    auto* pagesLayout = new QVBoxLayout(m_pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->addWidget(m_loading);
    pagesLayout->addWidget(m_error);
    pagesLayout->addWidget(m_content);

    // One column at most 820 points wide, 32 points in from every side.
    auto* column = new QWidget;
    // The limit includes both margins: 820 + 2 * 32 = 884, which leaves 820 for the pages.
    column->setMaximumWidth(820 + 2 * 32);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(32, 32, 32, 32);
    columnLayout->addWidget(m_pages);
    columnLayout->addStretch(1);
    QScrollArea* scroll = leadingScrollPage(column, this);

    QVBoxLayout* layout = stackUnderHeader(*this, header);
    layout->addWidget(scroll, 1);

    connect(m_reload, &QToolButton::clicked, this, &OverviewView::reload);
    connect(&m_viewModel, &WorkspaceViewModel::stateChanged, this, &OverviewView::showState);
    connect(&m_viewModel, &WorkspaceViewModel::workspaceRootsChanged, this,
            [this] { m_card->setWorkspaceCount(static_cast<int>(m_viewModel.workspaceRoots().size())); });
    connect(&m_viewModel, &WorkspaceViewModel::codexSessionsChanged, this, &OverviewView::showRecentSessions);
    // The signals report only later changes, so the present state and sessions are shown by hand
    // once. This also gives m_current its first value.
    showState();
    showRecentSessions();
}

OverviewView::~OverviewView()
{
    // The sheet belongs to the window, not to the screen; it goes with the screen that opened it.
    if (m_qrSheet)
        delete m_qrSheet.data();
}

AgentConnectionQRCodeView* OverviewView::connectionQRCodeSheet() const
{
    // The flag decides, not the pointer: a finished sheet still exists until its deferred deletion
    // runs, but no longer counts as shown.
    return m_showingConnectionQRCode ? m_qrSheet.data() : nullptr;
}

void OverviewView::refreshConnectionData(AgentRuntime& runtime)
{
    // When the agent is not running, the runtime's invite is left as it was; the lists are
    // refreshed in either case.
    if (runtime.state().kind() == AgentRuntimeState::Kind::Running)
        runtime.setConnectionInvite(runtime.application().connectionInvite(false));
    runtime.refreshLists();
}

void OverviewView::openConnectionQRCode()
{
    // Comes before the check, so using the button while the sheet is open still renews the data
    // without opening a second sheet.
    refreshConnectionData(m_runtime);
    if (m_showingConnectionQRCode)
        return;
    m_showingConnectionQRCode = true;
    m_qrSheet = new AgentConnectionQRCodeView(m_runtime, m_clock, window());
    // The handler holds its own guarded copy of the pointer, so it disposes of the sheet that
    // finished even if m_qrSheet points to a newer one by then. Deletion is deferred because the
    // signal comes from the sheet itself, which is still running its own code.
    connect(m_qrSheet, &QDialog::finished, this, [this, sheet = m_qrSheet] {
        m_showingConnectionQRCode = false;
        if (sheet)
            sheet->deleteLater();
    });
    // Unlike exec, open returns at once, so the cleanup has to sit in the finished handler.
    m_qrSheet->open();
}

QWidget* OverviewView::currentContent() const
{
    return m_current;
}

void OverviewView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; they start no new load or refresh.
    if (!event->spontaneous())
        runStartTask();
}

void OverviewView::runStartTask()
{
    // The refresh follows the load even when the screen went away meanwhile: it touches only the
    // runtime.
    AgentRuntime* runtime = &m_runtime;
    // A failed load does not count as loaded here, so the next showing tries again.
    if (m_viewModel.hasLoaded()) {
        refreshConnectionData(*runtime);
        return;
    }
    startGuarded(runtime, m_viewModel.load(), [runtime] { refreshConnectionData(*runtime); });
}

void OverviewView::reload()
{
    // The callback is empty because the model's signals already bring the new state and sessions
    // to the screen.
    startGuarded(&m_viewModel, m_viewModel.load(), [] {});
}

void OverviewView::showState()
{
    const WorkspaceLoadState state = m_viewModel.state();
    // Off during a load, so that the button cannot start a second one on top of it.
    m_reload->setEnabled(state != WorkspaceLoadState::loading);
    QWidget* shown = m_content;
    // Idle counts as loading, so that the content page does not appear empty before the first load
    // begins.
    if (state == WorkspaceLoadState::idle || state == WorkspaceLoadState::loading)
        shown = m_loading;
    else if (state == WorkspaceLoadState::failed)
        shown = m_error;
    for (QWidget* page : std::initializer_list<QWidget*>{m_loading, m_error, m_content})
        page->setVisible(page == shown);
    m_current = shown;
}

void OverviewView::showRecentSessions()
{
    // takeAt hands over only the layout item; the widget still belongs to the group box and would
    // stay visible, so both are deleted.
    while (QLayoutItem* item = m_sessionsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<CodexSession>& sessions = m_viewModel.codexSessions();
    if (sessions.isEmpty()) {
        auto* empty = new EmptyStatePanel(QStringLiteral("clock"), localizedString(QStringLiteral("No recent Codex sessions")),
                                          localizedString(QStringLiteral("Authorize a workspace directory to discover local Codex sessions.")));
        empty->setContentsMargins(0, 20, 0, 20);
        m_sessionsLayout->addWidget(empty);
        return;
    }
    // With 7 sessions this gives 5 rows and 4 dividers, with 2 sessions 2 rows and 1 divider. The
    // rows follow the model's order from the front; nothing is sorted here.
    const qsizetype shown = std::min<qsizetype>(overviewRecentSessionLimit, sessions.size());
    for (qsizetype position = 0; position < shown; ++position) {
        m_sessionsLayout->addWidget(new OverviewRecentCodexSessionRow(sessions.at(position), m_sessionsGroup));
        if (position < shown - 1) {
            auto* divider = new QFrame(m_sessionsGroup);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Sunken);
            m_sessionsLayout->addWidget(divider);
        }
    }
}
