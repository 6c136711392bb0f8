#pragma once

#include "agent/AgentRuntimePorts.h"
#include "core/settings/AgentConfiguration.h"
#include "core/settings/AgentRuntimeState.h"
#include "platform/logging/AppLogger.h"
#include "security/devices/AgentDevice.h"
#include "security/pairing/AgentPairingRequest.h"

#include <QList>
#include <QObject>

#include <optional>

// Owns the network side: the API application, the HTTP server and discovery. start() brings
// it up, stop() takes it down, and the listener's reports move the state. A listener that cannot
// be started, or fails later, moves it to failed with the reason, which is also logged at error
// level ("agent.listener.failed", category "Application", with the port): the window is not the
// only place that says why phones cannot reach the Agent. The observable properties notify only
// when their value really changes (a list's unreadable mark is part of its value). Main thread
// only.
class AgentRuntime : public QObject {
    Q_OBJECT
public:
    AgentRuntime(AgentConfiguration configuration, AgentRuntimeParts parts, QObject* parent = nullptr);
    ~AgentRuntime() override;

    const AgentConfiguration& configuration() const { return m_configuration; }
    const AgentIdentity* identity() const { return m_parts.identity.get(); }
    const std::optional<QString>& identityError() const { return m_parts.identityError; }
    AgentRuntimeApplication& application() const { return *m_parts.application; }
    AgentNotificationService* notificationService() const { return m_parts.notificationService.get(); }
    AgentTaskService* taskService() const { return m_parts.taskService.get(); }

    const AgentRuntimeState& state() const { return m_state; }
    const std::optional<AgentConnectionInvite>& connectionInvite() const { return m_connectionInvite; }
    void setConnectionInvite(const std::optional<AgentConnectionInvite>& invite);
    // The pending pairing requests and the paired devices as last read from the pairing store.
    // Setting a list is a read that succeeded: it clears the list's unreadable mark.
    const QList<AgentPairingRequest>& pairingRequests() const { return m_pairingRequests; }
    void setPairingRequests(const QList<AgentPairingRequest>& requests);
    const QList<AgentDevice>& devices() const { return m_devices; }
    void setDevices(const QList<AgentDevice>& devices);
    // Whether the last read of the list failed: the list then holds what an earlier read gave
    // (nothing when none succeeded), and the screens say it could not be read, never "none".
    bool pairingRequestsUnreadable() const { return m_pairingRequestsUnreadable; }
    bool devicesUnreadable() const { return m_devicesUnreadable; }
    // Reads both lists afresh through the application, the requests first, for the main window
    // and the screens. A list the store cannot read keeps what was last read and is marked
    // unreadable until a read of it succeeds.
    void refreshLists();

    // Whether discovery answers now. It follows the runtime's state with a delay of its own:
    // its responder binds after start() has returned, and it may fail while the agent runs.
    bool isDiscoveryRunning() const { return m_parts.discoveryService->isRunning(); }

    void start();
    void stop();

signals:
    void stateChanged();
    void discoveryRunningChanged();
    void connectionInviteChanged();
    void pairingRequestsChanged();
    void devicesChanged();

private:
    void handleListenerState(const AgentHTTPServerState& state);
    void setState(const AgentRuntimeState& state);
    // Sets the runtime's state and mirrors it into the API application.
    void moveTo(const AgentRuntimeState& state);
    // Logs why the listener failed, then moves to failed with it.
    void failListener(const QString& reason);
    // Runs a read that sets a list; one that throws marks the list unreadable instead.
    template <typename Read>
    void readList(Read read, bool& unreadable, void (AgentRuntime::*changed)());

    AgentConfiguration m_configuration;
    AgentRuntimeParts m_parts;
    AgentRuntimeState m_state = AgentRuntimeState::stopped();
    std::optional<AgentConnectionInvite> m_connectionInvite;
    QList<AgentPairingRequest> m_pairingRequests;
    QList<AgentDevice> m_devices;
    bool m_pairingRequestsUnreadable = false;
    bool m_devicesUnreadable = false;
    AppLogger m_logger{QStringLiteral("Application")};
};
