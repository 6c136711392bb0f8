/*
 * Forwards the runtime's calls to the API application and its services, looking each service up at
 * the time of the call. Workspace, task and store calls tolerate an absent service, while the
 * diagnostics, realtime and settings calls dereference theirs directly and so need it built first.
 * State changes also drive two side jobs: running starts the retention schedule, and stopped
 * flushes the request log.
 */
#include "agent/AgentAPIRuntimeApplication.h"

#include "codex/service/AgentWorkspaceService.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/settings/AgentSettingsService.h"
#include "platform/store/ModelContainer.h"
#include "projectops/tasks/AgentTaskService.h"
#include "transport/realtime/AgentRealtimeHub.h"

// The application receives the new state first, so it already holds it when retention starts or
// the log is flushed. Other kinds are only passed on.
void AgentAPIRuntimeApplication::setState(const AgentRuntimeState& state)
{
    m_application->setState(state);
    if (state.kind() == AgentRuntimeState::Kind::Running)
        m_retention.start();
    // The request log waits in batches; a stopped Agent has written all of it.
    if (state.kind() == AgentRuntimeState::Kind::Stopped)
        m_application->services().diagnosticsService->flush();
}

std::optional<AgentConnectionInvite> AgentAPIRuntimeApplication::connectionInvite(bool forceRotate)
{
    return m_application->connectionInvite(forceRotate);
}

void AgentAPIRuntimeApplication::shutdownRealtime()
{
    m_application->services().realtimeHub->shutdown();
}

// Access is restored before interrupted turns are finished; without a workspace service both steps
// are skipped.
void AgentAPIRuntimeApplication::restoreWorkspaceAccess()
{
    if (const auto& service = m_application->services().workspaceService) {
        service->restoreWorkspaceAccess();
        // Before phones connect, so that none sees a reply stream on that no turn fills.
        service->finishInterruptedTurns();
    }
}

void AgentAPIRuntimeApplication::stopWorkspaceService()
{
    if (const auto& service = m_application->services().workspaceService)
        service->stop();
}

// Without a workspace service the folder is dropped, not remembered, so a service built later
// needs this called again.
void AgentAPIRuntimeApplication::configureCodexSessionStore(const std::optional<QString>& folder)
{
    if (const auto& service = m_application->services().workspaceService)
        service->configureCodexSessionStore(folder);
}

void AgentAPIRuntimeApplication::rejectPairingLocally(const QString& id)
{
    m_application->rejectPairingLocally(id);
}

void AgentAPIRuntimeApplication::cancelAllTaskRuns()
{
    if (const auto& service = m_application->services().taskService)
        service->cancelAllRuns();
}

AgentSettings AgentAPIRuntimeApplication::agentSettings()
{
    return m_application->services().settingsService->settings();
}

// Inverts the service's answer: true means the settings cannot be read now.
bool AgentAPIRuntimeApplication::agentSettingsUnreadable()
{
    return !m_application->services().settingsService->settingsReadableNow();
}

// Reads `accessSettings()`, a separate query from the `settings()` behind `agentSettings()`, so
// the two are not interchangeable.
AgentSettings AgentAPIRuntimeApplication::agentSettingsInForce()
{
    return m_application->services().settingsService->accessSettings();
}

AgentSettings AgentAPIRuntimeApplication::updateAgentSettings(const QJsonObject& patch)
{
    return m_application->services().settingsService->update(patch);
}

// Without a store there are no saves to sync here, so the base class supplies the future and
// callers get one either way.
QFuture<std::optional<QString>> AgentAPIRuntimeApplication::savesOnDisk()
{
    const std::shared_ptr<ModelContainer>& store = m_application->services().store;
    return store ? store->syncSaves() : AgentRuntimeApplication::savesOnDisk();
}
