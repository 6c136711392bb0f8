#include "api/git/AgentApplicationGitRouteContext.h"

#include "api/front/AgentAPIApplication.h"
#include "codex/service/AgentWorkspaceService.h"

bool AgentApplicationGitRouteContext::hasWorkspaceService()
{
    return m_application.services().workspaceService != nullptr;
}

std::optional<QString> AgentApplicationGitRouteContext::authenticate(const AgentHTTPRequest& request)
{
    return m_application.authenticate(request);
}

std::optional<CodexProject> AgentApplicationGitRouteContext::fetchProject(const QUuid& id)
{
    return m_application.services().workspaceService->workspaceRepository().fetchProject(id);
}

std::optional<CodexSession> AgentApplicationGitRouteContext::session(const QUuid& id)
{
    return m_application.services().workspaceService->session(id);
}

QCoro::Task<void> AgentApplicationGitRouteContext::sendMessage(QUuid sessionID, QString text)
{
    const std::shared_ptr<AgentWorkspaceService> workspace = m_application.services().workspaceService;
    // The session's Codex history (tens of MiB for a long session) is read off the main thread
    // first, as for a phone's message, so the send finds it already in.
    try {
        co_await workspace->syncHistoryOffMainThread(sessionID);
    } catch (const std::exception&) {
        // Met again, and answered, by the send.
    }
    // A turn that cannot start is reported on the session's own streams, as for any message.
    workspace->sendMessage(sessionID, text, std::nullopt, std::nullopt);
}

AgentGitService& AgentApplicationGitRouteContext::gitService()
{
    return *m_application.services().gitService;
}
