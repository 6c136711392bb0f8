#pragma once

#include "core/settings/AgentClock.h"

#include <QPointer>
#include <QWidget>

class AgentConnectionQRCodeView;
class AgentRuntime;
class ConnectionStatusCard;
class EmptyStatePanel;
class QGroupBox;
class QToolButton;
class QVBoxLayout;
class WorkspaceViewModel;

// The overview section: the connection status card and the five most recent Codex sessions,
// on one scrolling page; a progress indicator while the catalogue loads and an error panel with
// Try Again when it failed. Each time it is shown it loads the catalogue unless one load has
// succeeded, then refreshes the runtime's invite (only while the agent runs), pending pairing
// requests and devices. Reload reloads the catalogue only. The QR code button refreshes the
// same data and opens the invite sheet, which gets the clock. Main thread; the view model, the
// runtime and the clock outlive the screen.
class OverviewView : public QWidget {
    Q_OBJECT
public:
    OverviewView(WorkspaceViewModel& viewModel, AgentRuntime& runtime, AgentClock clock, QWidget* parent = nullptr);
    ~OverviewView() override;

    // The invite (while running), the pending pairing requests and the devices, read afresh
    // from the API application into the runtime.
    static void refreshConnectionData(AgentRuntime& runtime);

    // What the QR code button does.
    void openConnectionQRCode();
    bool showingConnectionQRCode() const { return m_showingConnectionQRCode; }
    // The sheet while it is shown.
    AgentConnectionQRCodeView* connectionQRCodeSheet() const;

    QToolButton* reloadButton() const { return m_reload; }
    ConnectionStatusCard* statusCard() const { return m_card; }
    QGroupBox* recentSessionsGroup() const { return m_sessionsGroup; }
    EmptyStatePanel* errorPanel() const { return m_error; }
    // The page now shown: the loading indicator, the error panel or the loaded content.
    QWidget* currentContent() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void runStartTask();
    void reload();
    void showState();
    void showRecentSessions();

    WorkspaceViewModel& m_viewModel;
    AgentRuntime& m_runtime;
    AgentClock m_clock;
    QToolButton* m_reload;
    QWidget* m_pages;
    QWidget* m_loading;
    EmptyStatePanel* m_error;
    QWidget* m_content;
    QWidget* m_current = nullptr;
    ConnectionStatusCard* m_card;
    QGroupBox* m_sessionsGroup;
    QVBoxLayout* m_sessionsLayout;
    bool m_showingConnectionQRCode = false;
    QPointer<AgentConnectionQRCodeView> m_qrSheet;
};
