#include "ui/MainWindow.h"

#include "agent/AppEnvironment.h"
#include "core/async/StartGuarded.h"
#include "core/preferences/AppPreferences.h"
#include "core/text/Localisation.h"
#include "environments/android/AndroidProjectScanner.h"
#include "environments/android/AndroidProjectsViewModel.h"
#include "environments/web/WebProjectScanner.h"
#include "environments/web/WebProjectsViewModel.h"
#include "environments/xcode/MacProjectsViewModel.h"
#include "environments/xcode/XcodeProjectScanner.h"
#include "platform/files/SecurityScopedBookmark.h"
#include "platform/notify/AppNotificationCenter.h"
#include "ui/SettingsWindow.h"
#include "ui/environment/EnvironmentScreen.h"
#include "ui/look/AppLook.h"
#include "ui/main/BusyOverlay.h"
#include "ui/main/BusyOverlayLabel.h"
#include "ui/main/MainSidebar.h"
#include "ui/main/SectionPlaceholder.h"
#include "ui/pairing/PairingApprovalView.h"
#include "ui/pairing/PairingRequestSelection.h"
#include "ui/screens/artifacts/ArtifactsScreen.h"
#include "ui/screens/connection/ConnectionView.h"
#include "ui/screens/overview/OverviewView.h"
#include "ui/settings/SettingsView.h"
#include "ui/widgets/FolderChooser.h"
#include "ui/workspace/WorkspaceView.h"
#include "workspace/view/WorkspaceViewModel.h"

#include <QAction>
#include <QHideEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace {

constexpr std::chrono::seconds mainWindowPairingPollInterval{1};

// Points the catalogue's scanner at the chosen folder, then scans; the view model guards
// itself, and the scanner is held here for as long as the task runs.
QCoro::Task<> mainWindowRescanCodexFolder(QPointer<WorkspaceViewModel> viewModel,
                                          std::shared_ptr<CodexSessionScanner> scanner, QString folder)
{
    co_await scanner->setSessionStoreFolder(folder);
    if (viewModel)
        co_await viewModel->scanCodexWorkspace();
}

} // namespace

MainWindow::MainWindow(AppEnvironment& environment, QWidget* parent)
    : MainWindow(environment, MainWindowProjectScanners{}, parent)
{
}

MainWindow::MainWindow(AppEnvironment& environment, MainWindowProjectScanners scanners, QWidget* parent)
    : QMainWindow(parent), m_environment(environment), m_folderChooser(std::make_shared<FileDialogFolderChooser>())
{
    // The view models first, each project list right after its scanner: the scanners log under
    // their own categories, the view models through the environment's logger; the Xcode and
    // Android scanners each run their tools through a runner of their own.
    m_workspaceViewModel = std::make_unique<WorkspaceViewModel>(
        environment.workspaceRepository, environment.codexSessionScanner, environment.logger);
    if (!scanners.xcode)
        scanners.xcode = std::make_shared<XcodeProjectScanner>(AppLogger(QStringLiteral("XcodeProjectScanner")));
    m_macProjectsViewModel = std::make_unique<MacProjectsViewModel>(environment.macProjectRepository,
                                                                    std::move(scanners.xcode), environment.logger);
    if (!scanners.android)
        scanners.android = std::make_shared<AndroidProjectScanner>(AppLogger(QStringLiteral("AndroidProjectScanner")));
    m_androidProjectsViewModel = std::make_unique<AndroidProjectsViewModel>(
        environment.androidProjectRepository, std::move(scanners.android), environment.logger);
    if (!scanners.web)
        scanners.web = std::make_shared<WebProjectScanner>(AppLogger(QStringLiteral("WebProjectScanner")));
    m_webProjectsViewModel = std::make_unique<WebProjectsViewModel>(environment.webProjectRepository,
                                                                    std::move(scanners.web), environment.logger);

    // Dates and numbers the widgets draw follow the in-app language, as looked-up texts do.
    setLocale(appLocale());
    setWindowTitle(QStringLiteral("Ostrel Agent"));
    resize(1080, 720);
    setMinimumHeight(600);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("mainSplitter"));
    splitter->setChildrenCollapsible(false);
    m_sidebar = new MainSidebar(splitter);
    m_detail = new QWidget(splitter);
    m_detail->setObjectName(QStringLiteral("detail"));
    // The least width at which every screen fits without scrolling sideways (the Web project
    // list beside the environment targets, and the overview's status card, are the widest).
    // At the default size the sidebar gives way to it, and narrowing the window further shrinks
    // the sidebar towards its own least width.
    m_detail->setMinimumWidth(880);
    auto* detailLayout = new QVBoxLayout(m_detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    splitter->addWidget(m_sidebar);
    splitter->addWidget(m_detail);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({MainSidebar::sidebarStartWidth, width() - MainSidebar::sidebarStartWidth});
    setCentralWidget(splitter);
    m_busyOverlay = new BusyOverlay(this);

    buildMenus();
    applyAppearance(*this, AppPreferences::shared().appearance());
    followSelectedSection();

    connect(m_sidebar, &MainSidebar::sectionChosen, this, [this](std::optional<AppSection> section) {
        // A cleared choice stores the overview.
        AppPreferences::shared().setSelectedSection(section.value_or(AppSection::overview));
        followSelectedSection();
    });
    connect(&AppPreferences::shared(), &AppPreferences::changed, this, &MainWindow::preferenceChanged);
    connect(&AppNotificationCenter::defaultCenter(), &AppNotificationCenter::posted, this, [this](const QString& name) {
        // The reload runs to its end by itself: nothing keeps or awaits it, and the view model
        // guards itself against its own destruction.
        if (name == workspaceReloadRequested)
            static_cast<void>(m_workspaceViewModel->load());
        else if (name == openConnectionRequested)
            AppPreferences::shared().setSelectedSection(AppSection::connection);
    });

    connect(m_macProjectsViewModel.get(), &MacProjectsViewModel::activityChanged, this, &MainWindow::updateBusyOverlay);
    connect(m_androidProjectsViewModel.get(), &AndroidProjectsViewModel::activityChanged, this,
            &MainWindow::updateBusyOverlay);
    connect(m_webProjectsViewModel.get(), &WebProjectsViewModel::activityChanged, this, &MainWindow::updateBusyOverlay);

    m_pairingPoll.setInterval(mainWindowPairingPollInterval);
    connect(&m_pairingPoll, &QTimer::timeout, this, &MainWindow::pollPairingRequests);
    updateBusyOverlay();
}

MainWindow::~MainWindow()
{
    m_pairingPoll.stop();
    // The sheet and the screens go before the view models they show.
    delete m_approvalSheet.data();
    delete takeCentralWidget();
}

QKeySequence MainWindow::quitShortcut()
{
    // Spelled out rather than the platform's standard binding, which only some desktops' themes
    // give (none offscreen).
    return QKeySequence(Qt::CTRL | Qt::Key_Q);
}

PairingApprovalView* MainWindow::approvalSheet() const
{
    return m_approvalSheet.data();
}

void MainWindow::buildMenus()
{
    menuBar()->clear();
    QMenu* app = menuBar()->addMenu(localizedString(QStringLiteral("Ostrel Agent")));
    QAction* settings = app->addAction(localizedString(QStringLiteral("Settings…")));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &MainWindow::showSettings);
    QAction* quit = app->addAction(localizedString(QStringLiteral("Quit")));
    quit->setShortcut(quitShortcut());
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);

    QMenu* workspace = menuBar()->addMenu(localizedString(QStringLiteral("Workspace")));
    QAction* reload = workspace->addAction(localizedString(QStringLiteral("Reload Workspace")));
    reload->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connect(reload, &QAction::triggered, this,
            [] { AppNotificationCenter::defaultCenter().post(workspaceReloadRequested); });
}

void MainWindow::preferenceChanged(const QString& key)
{
    if (key == AppPreferences::selectedSectionKey)
        followSelectedSection();
    else if (key == AppPreferences::appearanceKey)
        applyAppearance(*this, AppPreferences::shared().appearance());
    else if (key == AppPreferences::languageKey)
        retranslate();
}

void MainWindow::retranslate()
{
    setLocale(appLocale());
    buildMenus();
    m_sidebar->retranslate();
    updateBusyOverlay();
    followSelectedSection(true);
}

void MainWindow::followSelectedSection(bool rebuild)
{
    const AppSection section = AppPreferences::shared().selectedSection();
    m_sidebar->select(section);
    if (rebuild || m_shownSection != section)
        showScreen(section);
}

void MainWindow::showScreen(AppSection section)
{
    // A language change redraws the environment screen in place: its targets' rows hold what
    // the user typed until the section is left.
    if (section == AppSection::environment && m_shownSection == section) {
        if (auto* environmentScreen = qobject_cast<EnvironmentScreen*>(m_screen.data())) {
            environmentScreen->retranslate();
            return;
        }
    }
    // The settings form follows the language by itself, keeping what was typed and its result line.
    if (section == AppSection::settings && m_shownSection == section && qobject_cast<SettingsView*>(m_screen.data()))
        return;
    if (m_screen) {
        // The old screen may be inside one of its own signals (a button that changed the
        // section): it goes once that has returned.
        m_screen->hide();
        m_detail->layout()->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    switch (section) {
    case AppSection::overview:
        m_screen = new OverviewView(*m_workspaceViewModel, *m_environment.agentRuntime, m_environment.clock, m_detail);
        break;
    case AppSection::workspace:
        m_screen = new WorkspaceView(
            *m_workspaceViewModel, m_folderChooser, m_environment.clock,
            [this] { handleWorkspaceChanged(); }, [this](const QString& folder) { handleCodexStoreChanged(folder); },
            m_detail);
        break;
    case AppSection::artifacts:
        m_screen = new ArtifactsScreen(*m_environment.agentRuntime, m_environment.clock, m_detail);
        break;
    case AppSection::environment:
        m_screen = new EnvironmentScreen(*m_workspaceViewModel, *m_macProjectsViewModel, *m_androidProjectsViewModel,
                                         *m_webProjectsViewModel, m_folderChooser, m_detail);
        break;
    case AppSection::connection:
        m_screen = new ConnectionView(*m_environment.agentRuntime, {}, m_detail);
        break;
    case AppSection::settings:
        m_screen = new SettingsView(m_environment.agentRuntime.get(), m_detail);
        break;
    default:
        m_screen = new SectionPlaceholder(section, m_detail);
        break;
    }
    m_detail->layout()->addWidget(m_screen);
    m_screen->show();
    m_shownSection = section;
}

void MainWindow::handleWorkspaceChanged()
{
    m_environment.agentRuntime->application().restoreWorkspaceAccess();
}

void MainWindow::handleCodexStoreChanged(const QString& folder)
{
    const bool accessing = SecurityScopedBookmark::startAccessing(folder);
    try {
        m_environment.codexSessionAccessStore->saveBookmark(folder);
    } catch (const std::exception&) {
        // Not reported: the folder is still read until the next launch.
    }
    if (accessing)
        SecurityScopedBookmark::stopAccessing(folder);
    m_environment.agentRuntime->application().configureCodexSessionStore(folder);
    // Runs to its end by itself, like the reload.
    static_cast<void>(mainWindowRescanCodexFolder(QPointer<WorkspaceViewModel>(m_workspaceViewModel.get()),
                                                  m_workspaceViewModel->sessionScanner(), folder));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    if (!m_pairingPoll.isActive()) {
        pollPairingRequests();
        m_pairingPoll.start();
    }
    runLaunchTask();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (!event->spontaneous())
        m_pairingPoll.stop();
}

void MainWindow::pollPairingRequests()
{
    AgentRuntime& runtime = *m_environment.agentRuntime;
    runtime.refreshLists();
    // A list the store could not read opens or closes no sheet: what it last held may have
    // ended since, or may still wait. An open sheet stays, and says so.
    if (runtime.pairingRequestsUnreadable())
        return;
    // A sheet whose answer is being written, or did not reach the disk, ends itself once it is
    // on disk: its request no longer waits, but the sheet is not done.
    if (m_approvalSheet && m_approvalSheet->holdsAnswer())
        return;
    setActivePairingRequest(nextActivePairingRequest(m_activePairingRequest, runtime.pairingRequests()));
}

void MainWindow::setActivePairingRequest(const std::optional<AgentPairingRequest>& request)
{
    const bool sameRequest = m_activePairingRequest && request && m_activePairingRequest->id == request->id;
    if (sameRequest)
        return;
    m_activePairingRequest = request;
    if (m_approvalSheet) {
        PairingApprovalView* replaced = m_approvalSheet;
        m_approvalSheet = nullptr;
        replaced->closeSheet();
    }
    if (!m_activePairingRequest)
        return;
    auto* sheet = new PairingApprovalView(*m_environment.agentRuntime, *m_activePairingRequest, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_approvalSheet = sheet;
    // The sheet ended itself (Reject, a successful Approve): the next pass opens the next one.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_approvalSheet != sheet)
            return;
        m_approvalSheet = nullptr;
        m_activePairingRequest.reset();
    });
    // At a start with a request already pending, the window is not on the screen yet.
    sheet->openOverWindow();
}

void MainWindow::updateBusyOverlay()
{
    const std::optional<QString> key =
        busyOverlayLabelKey({m_macProjectsViewModel->activity().kind(), m_androidProjectsViewModel->activity().kind(),
                             m_webProjectsViewModel->activity().kind()});
    m_busyOverlay->setLabel(key ? std::optional(localizedString(*key)) : std::nullopt);
}

void MainWindow::runLaunchTask()
{
    // The permission question comes first, so that a phone pairing right after start can be
    // announced; it never fails, and the runtime starts whatever the answer.
    startGuarded(this, m_environment.agentNotificationService->requestAuthorizationIfNeeded(),
                 [this] { m_environment.agentRuntime->start(); });
}

void MainWindow::showSettings()
{
    if (!m_settingsWindow)
        m_settingsWindow = new SettingsWindow(m_environment.agentRuntime.get(), this);
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}
