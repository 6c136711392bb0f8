#include "agent/AgentRuntimeAssembly.h"

#include "agent/AgentNotFoundApplication.h"
#include "agent/AgentRuntimeHTTPListener.h"
#include "platform/KeychainStore.h"
#include "projectops/tasks/AgentTaskService.h"
#include "security/AgentIdentity.h"
#include "security/AgentIdentityStore.h"
#include "security/AgentNotificationService.h"
#include "transport/AgentDiscoveryService.h"
#include "transport/AgentRealtimeHub.h"

namespace {

// Holds the runtime state and the realtime hub for the API application until the application
// is assembled here.
class StateOnlyApplication final : public AgentRuntimeApplication {
public:
    StateOnlyApplication(std::shared_ptr<ModelContainer> modelContainer, std::shared_ptr<AgentTaskService> taskService)
        : m_realtimeHub(std::make_unique<AgentRealtimeHub>(std::move(modelContainer))),
          m_taskService(std::move(taskService))
    {
        m_taskService->setRealtimeHub(m_realtimeHub.get());
    }
    void setState(const AgentRuntimeState& state) override { m_state = state; }
    std::optional<AgentConnectionInvite> connectionInvite(bool) override { return std::nullopt; }
    void shutdownRealtime() override { m_realtimeHub->shutdown(); }
    void restoreWorkspaceAccess() override {}
    void stopWorkspaceService() override {}
    void cancelAllTaskRuns() override {}

private:
    AgentRuntimeState m_state = AgentRuntimeState::stopped();
    std::unique_ptr<AgentRealtimeHub> m_realtimeHub;
    std::shared_ptr<AgentTaskService> m_taskService;
};

class DiscoveryAdapter final : public AgentRuntimeDiscovery {
public:
    DiscoveryAdapter(const AgentConfiguration& configuration, const std::optional<AgentPublicIdentity>& publicIdentity)
        : m_service(configuration, publicIdentity)
    {
    }
    void start() override { m_service.start(); }
    void stop() override { m_service.stop(); }

private:
    AgentDiscoveryService m_service;
};

} // namespace

std::unique_ptr<AgentRuntime> makeAgentRuntime(const AgentConfiguration& configuration,
                                               AgentRuntimeDependencies dependencies)
{
    AgentRuntimeParts parts;
    parts.notificationService = dependencies.notificationService
        ? std::move(dependencies.notificationService)
        : std::make_shared<AgentNotificationService>(makeSessionNotificationCenter());
    // Without an identity the runtime still builds; every start then fails with this text.
    try {
        AgentIdentityStore identityStore{KeychainStore(AgentIdentityStore::service)};
        parts.identity = std::make_shared<const AgentIdentity>(identityStore.loadOrCreateIdentity(configuration.agentID));
    } catch (const AgentError& error) {
        parts.identityError = error.message();
    }
    parts.taskService = dependencies.taskService ? std::move(dependencies.taskService)
                                                 : std::make_shared<AgentTaskService>(std::nullopt);
    parts.application = std::make_unique<StateOnlyApplication>(dependencies.modelContainer, parts.taskService);
    parts.httpServer = std::make_unique<AgentRuntimeHTTPListener>(
        std::make_unique<AgentHTTPServer>(configuration.port, std::make_shared<AgentNotFoundApplication>()));
    // Discovery advertises the loaded identity's fingerprint, and a placeholder without one.
    std::optional<AgentPublicIdentity> publicIdentity;
    if (parts.identity)
        publicIdentity = parts.identity->publicIdentity();
    parts.discoveryService = std::make_unique<DiscoveryAdapter>(configuration, publicIdentity);
    return std::make_unique<AgentRuntime>(configuration, std::move(parts));
}
