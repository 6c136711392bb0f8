#pragma once

#include <QMainWindow>

struct AppEnvironment;
class SettingsWindow;

// The main window: its screens are filled in by the window's sections. The launch task runs
// each time the window is shown: it asks for notification permission, then starts the runtime.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppEnvironment& environment, QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void runLaunchTask();
    void showSettings();

    AppEnvironment& m_environment;
    SettingsWindow* m_settingsWindow = nullptr;
};
