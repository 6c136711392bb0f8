#pragma once

#include <QObject>

#include <memory>

struct AppEnvironment;
class MainWindow;

// The desktop side of the process's life. The main window is made once and kept: closing it
// only hides it, while the runtime, its listeners, streams, runs and Codex children go on
// serving the paired phones. Showing it again (another start of the program, a click on a
// pairing notification, which also selects the connection section) brings it back, raised,
// and runs its launch task again. Quitting (the menu, its shortcut from any window of the
// program, even one a sheet blocks, the session's quit at logout, a termination signal) is
// never refused by a window, a sheet or a chooser: it asks main() to leave the event loop,
// which then stops the runtime. Main thread.
class ApplicationLifecycle : public QObject {
    Q_OBJECT
public:
    explicit ApplicationLifecycle(AppEnvironment& environment, QObject* parent = nullptr);
    ~ApplicationLifecycle() override;

    MainWindow& mainWindow() const { return *m_mainWindow; }

    // Shows the main window, restored when it was minimised, raised and made active.
    void showMainWindow();
    // Asks for the end of the process.
    void quit();

signals:
    // The process is to end: main() leaves the event loop (with exit(), which no window can
    // refuse) and stops the runtime.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<MainWindow> m_mainWindow;
};
