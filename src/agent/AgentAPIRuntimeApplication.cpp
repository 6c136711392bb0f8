#include "agent/AgentAPIRuntimeApplication.h"

#include "core/AgentDiagnosticsService.h"
#include "transport/AgentRealtimeHub.h"

void AgentAPIRuntimeApplication::setState(const AgentRuntimeState& state)
{
    m_application->setState(state);
    // The request log waits in batches; a stopped Agent has written all of it.
    if (state.kind() == AgentRuntimeState::Kind::Stopped)
        m_application->services().diagnosticsService->flush();
}

std::optional<AgentConnectionInvite> AgentAPIRuntimeApplication::connectionInvite(bool)
{
    return std::nullopt;
}

void AgentAPIRuntimeApplication::shutdownRealtime()
{
    m_application->services().realtimeHub->shutdown();
}
