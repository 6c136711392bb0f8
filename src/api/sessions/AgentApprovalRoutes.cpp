/*
 * Carries a phone's decision on an open Codex approval to the workspace service and turns the
 * outcome into a reply. The head is checked through AgentSessionCaller, then the body, and only
 * then is the one suspending call made; its boolean or its exception picks the status. The check
 * that runs before the body is read uses the same guard and the same refusal, so the phone cannot
 * tell which of the two turned it down.
 */
#include "api/sessions/AgentApprovalRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/sessions/AgentSessionCaller.h"
#include "codex/service/AgentWorkspaceService.h"
#include "codex/runtime/CodexRuntimeError.h"

#include <functional>

namespace AgentApprovalRoutes {

QCoro::Task<AgentHTTPResponse> respondToApproval(AgentAPIApplication& application, AgentRouteCall call)
{
    // Holding call by reference is sound across the wait below, because the coroutine takes call
    // by value and keeps it in its own frame.
    const std::function<AgentHTTPResponse()> invalid = [&call] {
        return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Approval response is invalid."),
                          call.requestID);
    };
    const std::optional<AgentSessionCaller> caller = AgentSessionCaller::of(application, call);
    if (!caller)
        co_return invalid();
    const std::optional<QJsonObject> body = jsonObject(call.request);
    if (!body)
        co_return invalid();
    const std::optional<QString> decision = trimmedNonEmptyString(body->value(QStringLiteral("decision")));
    if (!decision)
        co_return invalid();

    bool answered = false;
    try {
        // The caller holds the service, so it outlives the wait even if the application drops it.
        answered = co_await caller->workspace->respondToApproval(caller->sessionID, call.secondID, *decision);
    } catch (const CodexRuntimeError& error) {
        // A word Codex does not know was refused before anything was written: the phone's
        // request is at fault, and the approval is still open for a valid answer.
        if (error.kind == CodexRuntimeError::Kind::unsupportedDecision)
            co_return invalid();
        co_return errorReply(AgentAPIErrorCode::providerError(), error.message(), call.requestID);
    } catch (const AgentError& error) {
        co_return errorReply(AgentAPIErrorCode::providerError(), error.message(), call.requestID);
    } catch (const std::exception& error) {
        // A plain standard exception carries bytes rather than a QString, so its text is read as
        // UTF-8.
        co_return errorReply(AgentAPIErrorCode::providerError(), QString::fromUtf8(error.what()), call.requestID);
    }
    // False is an ordinary outcome and not a failure of Codex, hence a conflict rather than the
    // provider error given for exceptions.
    if (!answered)
        co_return errorReply(AgentAPIErrorCode::conflict(), QStringLiteral("Approval request is no longer active."),
                             call.requestID);
    co_return dataReply(QJsonObject{{QStringLiteral("sessionId"), call.id},
                                    {QStringLiteral("approvalId"), call.secondID},
                                    {QStringLiteral("accepted"), true},
                                    {QStringLiteral("decision"), *decision}},
                        call.requestID);
}

std::optional<AgentHTTPResponse> refusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // Only the outcome of the guard is used. respondToApproval runs the guard again for itself, so
    // nothing established here is carried over to it.
    if (!AgentSessionCaller::of(application, call))
        return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Approval response is invalid."), call.requestID);
    return std::nullopt;
}

} // namespace AgentApprovalRoutes
