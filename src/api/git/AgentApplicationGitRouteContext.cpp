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

QList<CodexProject> AgentApplicationGitRouteContext::fetchProjects()
{
    return m_application.services().workspaceService->workspaceRepository().fetchProjects();
}

std::optional<CodexSession> AgentApplicationGitRouteContext::session(const QUuid& id)
{
    return m_application.services().workspaceService->session(id);
}

QCoro::Task<void> AgentApplicationGitRouteContext::sendMessage(QUuid sessionID, QString text)
{
    // A turn that cannot start is reported on the session's own streams, as for any message.
    m_application.services().workspaceService->sendMessage(sessionID, text, std::nullopt, std::nullopt);
    co_return;
}

AgentGitService& AgentApplicationGitRouteContext::gitService()
{
    return *m_application.services().gitService;
}
