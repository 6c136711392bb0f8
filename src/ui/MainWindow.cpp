#include "ui/MainWindow.h"

#include "agent/AppEnvironment.h"
#include "core/async/StartGuarded.h"
#include "core/text/Localisation.h"
#include "platform/notify/AppNotificationCenter.h"
#include "ui/SettingsWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>
#include <QShowEvent>

MainWindow::MainWindow(AppEnvironment& environment, QWidget* parent)
    : QMainWindow(parent), m_environment(environment)
{
    // Dates and numbers the widgets draw follow the in-app language, as looked-up texts do.
    setLocale(appLocale());
    setWindowTitle(QStringLiteral("Ostrel Agent"));
    resize(1080, 720);
    buildMenus();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu* app = menuBar()->addMenu(tr("Ostrel Agent"));
    QAction* settings = app->addAction(tr("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &MainWindow::showSettings);
    QAction* quit = app->addAction(tr("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* workspace = menuBar()->addMenu(localizedString(QStringLiteral("Workspace")));
    QAction* reload = workspace->addAction(localizedString(QStringLiteral("Reload Workspace")));
    reload->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connect(reload, &QAction::triggered, this,
            [] { AppNotificationCenter::defaultCenter().post(workspaceReloadRequested); });
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        runLaunchTask();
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
