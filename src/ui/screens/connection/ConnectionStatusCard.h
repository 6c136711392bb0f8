#pragma once

#include "core/settings/AgentRuntimeState.h"
#include "ui/look/AppColor.h"

#include <QGroupBox>
#include <QString>

#include <functional>

class AgentRuntime;
class ConnectionStatusBadge;
class ConnectionStatusMetric;
class QPushButton;

// The overview's status card: the phone illustration with three badges (connection status,
// "Local Network" and the QR code button) beside a column of six metrics (agent status,
// connection status, connection method, devices, workspaces, version). It follows the
// runtime's state and device list as they change; the workspace count is given. Devices the
// store cannot read show as such in red, never as a count. The QR code button is never
// disabled. Main thread.
class ConnectionStatusCard : public QGroupBox {
    Q_OBJECT
public:
    // A status as shown: the key of its text and its colour.
    struct Status {
        QString key;
        ColorRole color;
        bool operator==(const Status&) const = default;
    };
    // "Running" green, "Starting" orange, "Stopped" secondary, any failure "agent.connection.failed" red.
    static Status agentStatus(const AgentRuntimeState& state);
    // "Connected" green while the agent runs with any stored device (revoked ones too), else
    // "Not Connected" secondary; while it runs and the devices cannot be read,
    // "agent.connection.connectionUnknown" secondary.
    static Status connectionStatus(const AgentRuntimeState& state, qsizetype deviceCount, bool devicesUnreadable);
    // The count as written in the system's locale.
    static QString countText(qsizetype count);

    ConnectionStatusCard(int workspaceCount, AgentRuntime& runtime, std::function<void()> onQRCodeConnection,
                         QWidget* parent = nullptr);

    void setWorkspaceCount(int count);

    ConnectionStatusBadge* connectionBadge() const { return m_connectionBadge; }
    QPushButton* qrCodeButton() const { return m_qrButton; }
    // The six metrics, top to bottom.
    const QList<ConnectionStatusMetric*>& metrics() const { return m_metrics; }

private:
    void showRuntime();

    AgentRuntime& m_runtime;
    std::function<void()> m_onQRCodeConnection;
    ConnectionStatusBadge* m_connectionBadge = nullptr;
    QPushButton* m_qrButton = nullptr;
    QList<ConnectionStatusMetric*> m_metrics;
};
