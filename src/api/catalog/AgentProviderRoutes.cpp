#include "api/catalog/AgentProviderRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/messages/AgentExternalSessionView.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/AgentRouteReplies.h"
#include "codex/AgentWorkspaceService.h"
#include "core/providers/AgentProviderCapability.h"
#include "core/providers/AgentProviderService.h"

#include <QJsonArray>

namespace {

AgentHTTPResponse unauthorized(const QString& requestID)
{
    return apiError(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);
}

AgentProviderCapability codexCapability(const AgentCodexProviderStatus& status)
{
    AgentProviderCapability capability;
    capability.provider = QStringLiteral("codex");
    capability.displayName = QStringLiteral("Codex");
    capability.supported = status.installed;
    capability.defaultForProjects = true;
    capability.canDetectInstall = true;
    capability.canLocateSessionStore = status.sessionStoreReadable;
    capability.canListExternalSessions = status.sessionStoreReadable;
    capability.canImportSession = status.sessionStoreReadable;
    capability.canCreateSession = status.installed;
    capability.canResumeSession = status.installed;
    capability.canSendMessage = status.installed;
    capability.canStreamOutput = status.installed;
    capability.canStopTurn = status.installed;
    capability.executablePath = status.executablePath;
    capability.executableError = status.executableError;
    capability.canUseDefaultExec = status.canUseDefaultExec;
    capability.guidance = status.guidance;
    capability.supportedModels = status.supportedModels;
    return capability;
}

} // namespace

namespace AgentProviderRoutes {

AgentHTTPResponse listProviders(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return unauthorized(call.requestID);
    const AgentProviderCapability codex = codexCapability(application.services().providerService->codexStatus());
    return encodedReply(QJsonObject{{QStringLiteral("providers"), QJsonArray{codex.toJSON()}}}, call.requestID);
}

AgentHTTPResponse codexProviderStatus(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return unauthorized(call.requestID);
    return encodedReply(application.services().providerService->codexStatus().toJSON(), call.requestID);
}

QCoro::Task<AgentHTTPResponse> scanCodexSessions(AgentAPIApplication& application, AgentRouteCall call)
{
    const std::shared_ptr<AgentWorkspaceService> workspace = application.services().workspaceService;
    if (!workspace || !application.authenticate(call.request))
        co_return unauthorized(call.requestID);
    // Held for the scan, so the scanner outlives it whatever happens to the service meanwhile.
    const std::shared_ptr<CodexSessionScanner> scanner = workspace->codexSessionScanner();
    QList<DiscoveredCodexSession> found;
    try {
        found = co_await scanner->scanSessions();
    } catch (const std::exception&) {
        co_return internalErrorReply(call.requestID);
    }
    AgentExternalSessionList list;
    for (const DiscoveredCodexSession& session : found)
        list.sessions.append({QStringLiteral("codex"), session.providerSessionID, session.title, session.projectPath,
                              session.sourceFilePath, session.lastActivityAt});
    co_return encodedReply(list.toJSON(), call.requestID);
}

} // namespace AgentProviderRoutes
