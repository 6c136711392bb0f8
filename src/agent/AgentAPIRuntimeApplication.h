#pragma once

#include "agent/AgentRuntimePorts.h"
#include "api/front/AgentAPIApplication.h"
#include "api/maintenance/AgentRetentionSchedule.h"

#include <memory>

// The runtime's view of the API application: it mirrors the runtime's state into the
// application and reaches the services the application owns. Services not built yet are left
// alone. The HTTP server shares the same application. Its retention pass runs on its own from
// the runtime's first start on (AgentRetentionSchedule).
class AgentAPIRuntimeApplication final : public AgentRuntimeApplication {
public:
    explicit AgentAPIRuntimeApplication(std::shared_ptr<AgentAPIApplication> application,
                                        AgentRetentionSchedule::Timing retentionTiming = {})
        : m_application(std::move(application)),
          m_retention(AgentRetentionSchedule::recordsPass(m_application->records()),
                      [application = m_application.get()] { return application->now(); }, retentionTiming)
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
    QFuture<std::optional<QString>> savesOnDisk() override;
    AgentSettings agentSettings() override;
    bool agentSettingsUnreadable() override;
    AgentSettings agentSettingsInForce() override;
    AgentSettings updateAgentSettings(const QJsonObject& patch) override;

    AgentAPIApplication& application() const { return *m_application; }
    AgentRetentionSchedule& retentionSchedule() { return m_retention; }

private:
    std::shared_ptr<AgentAPIApplication> m_application;
    AgentRetentionSchedule m_retention;
};
