/*
 * Changes who holds a session, its state and its model, and interrupts its turn, all
 * synchronously. Each route first passes the AgentSessionCaller guard. The routes that write look
 * the session up, update it through the workspace repository and then read it again for the reply,
 * so the phone sees what was stored. Stopping goes straight to the workspace service, which
 * reports an unknown session by throwing.
 */
#include "api/sessions/AgentSessionControlRoutes.h"

#include "api/catalog/AgentSessionRoutes.h"
#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "core/json/JSONObjectReader.h"
#include "api/sessions/AgentSessionCaller.h"
#include "codex/service/AgentWorkspaceService.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace {

// Ten minutes when the body gives no usable length; the range below runs from one minute to one
// hour.
constexpr qint64 defaultHoldSeconds = 600;
constexpr qint64 shortestHoldSeconds = 60;
constexpr qint64 longestHoldSeconds = 3600;

// Takes the call alone and not the exception, so the error's own text cannot reach the phone
// through it.
AgentHTTPResponse internalError(const AgentRouteCall& call)
{
    return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
}

AgentHTTPResponse sessionNotFound(const AgentRouteCall& call)
{
    return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Session not found."), call.requestID);
}

// The session the call names, or the reply that ends the route: 500 when the lookup throws,
// 404 when there is no such session.
std::variant<CodexSession, AgentHTTPResponse> findSession(const AgentSessionCaller& caller, const AgentRouteCall& call)
{
    std::optional<CodexSession> session;
    try {
        session = caller.workspace->session(caller.sessionID);
    } catch (const std::exception&) {
        return internalError(call);
    }
    if (!session)
        return sessionNotFound(call);
    return std::move(*session);
}

// The session as read after a change: its view, or why there is none.
AgentHTTPResponse sessionReply(const AgentSessionCaller& caller, const AgentRouteCall& call)
{
    // Reads again instead of reusing the session fetched before the update, which would still show
    // the old state, hold and model.
    std::variant<CodexSession, AgentHTTPResponse> found = findSession(caller, call);
    if (auto* refusal = std::get_if<AgentHTTPResponse>(&found))
        return std::move(*refusal);
    return dataReply(AgentSessionRoutes::sessionJSON(std::get<CodexSession>(found)), call.requestID);
}

} // namespace

namespace AgentSessionControlRoutes {

qint64 takeoverSeconds(const QJsonObject& body)
{
    // Any whole number is taken and held to the hold's range; anything else is the default.
    const std::optional<qint64> seconds = jsonInteger(body.value(QStringLiteral("ttlSeconds")));
    if (!seconds)
        return defaultHoldSeconds;
    // For example 5 becomes 60, 900 stays and 7200 becomes 3600. Zero and negative lengths become
    // 60 too, so the expiry written lies after the application's present time.
    return std::clamp(*seconds, shortestHoldSeconds, longestHoldSeconds);
}

AgentHTTPResponse changeSessionControl(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::optional<AgentSessionCaller> caller = AgentSessionCaller::of(application, call);
    if (!caller)
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    std::variant<CodexSession, AgentHTTPResponse> found = findSession(*caller, call);
    if (auto* refusal = std::get_if<AgentHTTPResponse>(&found))
        return std::move(*refusal);
    // Judged on the session just read and before any write, so a refused device changes nothing.
    // Release passes through here as well: a device cannot clear a hold that blocks it.
    if (!AgentSessionRoutes::canControlSession(application, std::get<CodexSession>(found), call.request))
        return errorReply(AgentAPIErrorCode::conflict(),
                          QStringLiteral("Session is currently taken over by another device."),
                        call.requestID);

    WorkspaceRepository& repository = caller->workspace->workspaceRepository();
    try {
        // Release is the only word told apart; resume and takeover share the other branch and do
        // the same thing.
        if (call.pathWord == QStringLiteral("release")) {
            // An absent value does not mean the same in every place: for the two model ids it
            // keeps what is stored, while for the device and expiry at the end it clears the hold.
            repository.updateSession(caller->sessionID, std::nullopt, CodexSessionState::Restorable, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt);
        } else {
            // A body that is missing or no JSON object counts as an empty one, which leads to the
            // default length and not to a refusal.
            const qint64 seconds = takeoverSeconds(jsonObject(call.request).value_or(QJsonObject()));
            repository.updateSession(caller->sessionID, std::nullopt, CodexSessionState::Live, std::nullopt, std::nullopt,
                                     caller->deviceID, application.now().addSecs(seconds));
        }
    } catch (const std::exception&) {
        return internalError(call);
    }
    return sessionReply(*caller, call);
}

AgentHTTPResponse stopSession(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::optional<AgentSessionCaller> caller = AgentSessionCaller::of(application, call);
    if (!caller)
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    bool stopped = false;
    try {
        // There is no canControlSession test before this, so a device can interrupt a turn in a
        // session that another one holds. False is still answered with 200, as "stopped": false.
        stopped = caller->workspace->interruptTurn(caller->sessionID);
    } catch (const AgentWorkspaceServiceError& error) {
        // No lookup comes first, so this error kind is the only sign that the session is unknown;
        // the other kinds are answered as internal errors.
        return error.kind() == AgentWorkspaceServiceError::Kind::sessionNotFound ? sessionNotFound(call)
                                                                                  : internalError(call);
    } catch (const std::exception&) {
        return internalError(call);
    }
    // The id as the phone wrote it, letter case included.
    return dataReply(QJsonObject{{QStringLiteral("sessionId"), call.id}, {QStringLiteral("stopped"), stopped}},
                     call.requestID);
}

// Changes the model without taking the session over: the calling device is not written as the
// holder, and a hold that exists keeps its device and expiry.
AgentHTTPResponse setSessionModel(AgentAPIApplication& application, const AgentRouteCall& call)
{
    const std::optional<AgentSessionCaller> caller = AgentSessionCaller::of(application, call);
    if (!caller)
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    std::variant<CodexSession, AgentHTTPResponse> found = findSession(*caller, call);
    if (auto* refusal = std::get_if<AgentHTTPResponse>(&found))
        return std::move(*refusal);
    // Refers into found, so found must not be moved from or reassigned before the update below has
    // used the state and the hold.
    const CodexSession& session = std::get<CodexSession>(found);
    const QJsonObject body = jsonObject(call.request).value_or(QJsonObject());
    const std::optional<QString> modelID = trimmedNonEmptyString(body.value(QStringLiteral("modelId")));
    const std::optional<QString> modelLevelID = trimmedNonEmptyString(body.value(QStringLiteral("modelLevelId")));
    // Both names are measured before the write, so one that is too long leaves the other unsaved
    // as well.
    if (std::optional<AgentHTTPResponse> refusal = oversizedTextReply(
            {{"modelId", modelID, storedNameByteLimit}, {"modelLevelId", modelLevelID, storedNameByteLimit}},
            call.requestID))
        return std::move(*refusal);
    try {
        // An absent model keeps the stored one; state and hold are written back unchanged.
        caller->workspace->workspaceRepository().updateSession(
            caller->sessionID, std::nullopt, session.state, modelID, modelLevelID, session.takeoverByDeviceID,
            session.takeoverExpiresAt);
    } catch (const std::exception&) {
        return internalError(call);
    }
    return sessionReply(*caller, call);
}

} // namespace AgentSessionControlRoutes
