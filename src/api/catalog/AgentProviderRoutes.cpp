/*
 * Answers the requests that ask what Codex can do here and which of its sessions are on disk. The
 * capability and the status are both read from the provider service's Codex status, the first
 * reshaped into a list of one and the second written as it stands. The scan is the one handler
 * that suspends: it checks the caller, waits for the workspace service's scanner, then turns what
 * was found into the list the client reads. Each handler checks the device credential before it
 * asks a service for data.
 */
#include "api/catalog/AgentProviderRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/messages/AgentExternalSessionView.h"
#include "api/replies/AgentJSONReply.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/providers/AgentProviderCapability.h"
#include "core/providers/AgentProviderService.h"

#include <QJsonArray>

namespace {

// Two facts of the status decide most flags: "installed" those that run Codex,
// "sessionStoreReadable" those that read its files. With a readable store but no install, sessions
// can be listed and imported while create, resume and send stay false.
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
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    const AgentProviderCapability codex = codexCapability(application.services().providerService->codexStatus());
    return dataReply(QJsonObject{{QStringLiteral("providers"), QJsonArray{codex.toJSON()}}}, call.requestID);
}

AgentHTTPResponse codexProviderStatus(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    return dataReply(application.services().providerService->codexStatus().toJSON(), call.requestID);
}

QCoro::Task<AgentHTTPResponse> scanCodexSessions(AgentAPIApplication& application, AgentRouteCall call)
{
    // A copy, not a reference: the coroutine suspends below, and this share keeps the service
    // alive until it ends.
    const std::shared_ptr<AgentWorkspaceService> workspace = application.services().workspaceService;
    if (!workspace || !application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    // Held for the scan, so the scanner outlives it whatever happens to the service meanwhile.
    const std::shared_ptr<CodexSessionScanner> scanner = workspace->codexSessionScanner();
    QList<DiscoveredCodexSession> found;
    // The scanner's exception comes out of the co_await, so the wait itself must sit inside the
    // try.
    try {
        found = co_await scanner->scanSessions();
    } catch (const std::exception&) {
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage,
                             call.requestID);
    }
    AgentExternalSessionList list;
    // The scanner's order is kept; nothing is sorted here. The values are matched by position, so
    // they must follow the order of the list element's fields.
    for (const DiscoveredCodexSession& session : found)
        list.sessions.append({QStringLiteral("codex"), session.providerSessionID, session.title, session.projectPath,
                              session.sourceFilePath, session.lastActivityAt});
    co_return dataReply(list.toJSON(), call.requestID);
}

} // namespace AgentProviderRoutes
