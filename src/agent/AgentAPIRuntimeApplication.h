#pragma once

#include "agent/AgentRuntimePorts.h"
#include "api/front/AgentAPIApplication.h"

#include <memory>

// The runtime's view of the API application: it mirrors the runtime's state into the
// application and reaches the services the application owns. Services not built yet are left
// alone. The HTTP server shares the same application.
class AgentAPIRuntimeApplication final : public AgentRuntimeApplication {
public:
    explicit AgentAPIRuntimeApplication(std::shared_ptr<AgentAPIApplication> application)
        : m_application(std::move(application))
    {
    }

    void setState(const AgentRuntimeState& state) override;
    std::optional<AgentConnectionInvite> connectionInvite(bool forceRotate) override;
    void shutdownRealtime() override;
    void restoreWorkspaceAccess() override;
    void stopWorkspaceService() override;
    void configureCodexSessionStore(const std::optional<QString>& folder) override;
    void cancelAllTaskRuns() override;
    QList<AgentPairingRequest> localPairingRequests() override { return m_application->localPairingRequests(); }
    QList<AgentDevice> localDevices() override { return m_application->localDevices(); }
    void approvePairingLocally(const QString& id, const QString& code) override
    {
        m_application->approvePairingLocally(id, code);
    }
    void rejectPairingLocally(const QString& id) override;
    void revokeDeviceLocally(const QString& id) override { m_application->revokeDeviceLocally(id); }
    AgentSettings agentSettings() override;
    AgentSettings updateAgentSettings(const QJsonObject& patch) override;

    AgentAPIApplication& application() const { return *m_application; }

private:
    std::shared_ptr<AgentAPIApplication> m_application;
};
