#include "ui/ApplicationLifecycle.h"

#include "platform/notify/AppNotificationCenter.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>

ApplicationLifecycle::ApplicationLifecycle(AppEnvironment& environment, QObject* parent)
    : QObject(parent), m_mainWindow(std::make_unique<MainWindow>(environment))
{
    // The Agent serves phones with or without a window.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(m_mainWindow.get(), &MainWindow::quitRequested, this, &ApplicationLifecycle::quit);
    connect(&AppNotificationCenter::defaultCenter(), &AppNotificationCenter::posted, this, [this](const QString& name) {
        // The window selects its connection section itself.
        if (name == openConnectionRequested)
            showMainWindow();
    });
    qApp->installEventFilter(this);
}

ApplicationLifecycle::~ApplicationLifecycle()
{
    qApp->removeEventFilter(this);
}

void ApplicationLifecycle::showMainWindow()
{
    MainWindow& window = *m_mainWindow;
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

void ApplicationLifecycle::quit()
{
    emit quitRequested();
}

bool ApplicationLifecycle::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Quit:
        // The application's own quit (the session manager's at logout) would first ask every
        // window to close, and a sheet that may not be dismissed refuses.
        if (watched == qApp) {
            quit();
            return true;
        }
        break;
    case QEvent::KeyPress:
        // The menu's shortcut fires only while the main window takes input; a sheet or a
        // chooser over it, or another window of the program, gets the key instead.
        if (QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()) == MainWindow::quitShortcut()) {
            quit();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
