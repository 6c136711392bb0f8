#pragma once

#include "core/preferences/AppSection.h"
#include "security/pairing/AgentPairingRequest.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

struct AppEnvironment;
class AndroidProjectScanning;
class AndroidProjectsViewModel;
class BusyOverlay;
class FolderChooser;
class MacProjectsViewModel;
class MainSidebar;
class PairingApprovalView;
class SettingsWindow;
class WebProjectScanning;
class WebProjectsViewModel;
class WorkspaceViewModel;
class XcodeProjectScanning;

// The scanners the window's project lists read through. One left empty is the desktop's own,
// made by the window in its place in the order of construction (tests script theirs).
struct MainWindowProjectScanners {
    std::shared_ptr<XcodeProjectScanning> xcode;
    std::shared_ptr<AndroidProjectScanning> android;
    std::shared_ptr<WebProjectScanning> web;
};

// The main window: a sidebar of the six sections and a detail area that builds the chosen
// section's screen anew at every change of section. It owns, for its whole life, the workspace
// view model and the Xcode, Android and Web project view models with their scanners (each
// scanner logging under its own category, the Xcode and Android ones each with a tool runner of
// their own), and hands them to the screens; none of them is rebuilt when the language changes.
// While any project list is busy, an overlay dims the whole window and takes its input.
//
// The selected section and the appearance are the stored preferences, read at every use: a
// section written elsewhere ("openConnectionRequested", the UI-testing launch) shows at once,
// and a stored text that names no section shows the overview. A change of language rebuilds the
// sidebar, the shown screen and the menus (the environment screen and the settings form redraw
// in place, keeping what was typed into them); a change of appearance gives this window its
// palette.
//
// While shown, it polls the pending pairing requests once a second (the first pass at once),
// writes them and the devices to the runtime, and presents the approval sheet for the newest
// pending request: kept while that request stays the newest, replaced by a newer one, closed
// when none is pending, and left as it is while the requests cannot be read. The launch task runs each time the window is shown: it asks for
// notification permission, then starts the runtime. Main thread.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppEnvironment& environment, QWidget* parent = nullptr);
    MainWindow(AppEnvironment& environment, MainWindowProjectScanners scanners, QWidget* parent = nullptr);
    ~MainWindow() override;

    WorkspaceViewModel& workspaceViewModel() const { return *m_workspaceViewModel; }
    MacProjectsViewModel& macProjectsViewModel() const { return *m_macProjectsViewModel; }
    AndroidProjectsViewModel& androidProjectsViewModel() const { return *m_androidProjectsViewModel; }
    WebProjectsViewModel& webProjectsViewModel() const { return *m_webProjectsViewModel; }
    MainSidebar* sidebar() const { return m_sidebar; }
    // The screen the detail area shows now.
    QWidget* currentScreen() const { return m_screen; }
    BusyOverlay* busyOverlay() const { return m_busyOverlay; }
    const std::optional<AgentPairingRequest>& activePairingRequest() const { return m_activePairingRequest; }
    // The open approval sheet, if any.
    PairingApprovalView* approvalSheet() const;
    // The chooser the screens ask for files and folders (the desktop's file dialog unless a
    // test hands in another); screens built from now on use it.
    const std::shared_ptr<FolderChooser>& folderChooser() const { return m_folderChooser; }
    void setFolderChooser(std::shared_ptr<FolderChooser> chooser) { m_folderChooser = std::move(chooser); }

    // The menu's Quit: Ctrl+Q.
    static QKeySequence quitShortcut();

    // Workspace roots were added or removed: the workspace service restores its folder access.
    void handleWorkspaceChanged();
    // The user chose a Codex data folder: its bookmark is saved (a failure is not reported),
    // the workspace service reads it from now on, and the catalogue's scanner is pointed at it
    // before the catalogue is scanned again.
    void handleCodexStoreChanged(const QString& folder);
    // One pass of the pairing poll, which a timer runs once a second while the window is shown.
    void pollPairingRequests();

signals:
    // The menu's Quit: the process is to end (closing the window only hides it).
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildMenus();
    void runLaunchTask();
    void showSettings();
    void preferenceChanged(const QString& key);
    void retranslate();
    // Selects the stored section in the sidebar and builds its screen when another one (or,
    // with `rebuild`, any) is shown.
    void followSelectedSection(bool rebuild = false);
    void showScreen(AppSection section);
    void setActivePairingRequest(const std::optional<AgentPairingRequest>& request);
    void updateBusyOverlay();

    AppEnvironment& m_environment;
    std::unique_ptr<WorkspaceViewModel> m_workspaceViewModel;
    std::unique_ptr<MacProjectsViewModel> m_macProjectsViewModel;
    std::unique_ptr<AndroidProjectsViewModel> m_androidProjectsViewModel;
    std::unique_ptr<WebProjectsViewModel> m_webProjectsViewModel;
    std::shared_ptr<FolderChooser> m_folderChooser;

    MainSidebar* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QPointer<QWidget> m_screen;
    std::optional<AppSection> m_shownSection;
    BusyOverlay* m_busyOverlay = nullptr;
    SettingsWindow* m_settingsWindow = nullptr;

    QTimer m_pairingPoll;
    std::optional<AgentPairingRequest> m_activePairingRequest;
    QPointer<PairingApprovalView> m_approvalSheet;
};
