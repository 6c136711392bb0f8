#include "api/sessions/AgentSessionMessageRoutes.h"

#include "api/catalog/AgentSessionRoutes.h"
#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
#include "api/sessions/AgentSessionCaller.h"
#include "codex/service/AgentWorkspaceService.h"
#include "transport/realtime/AgentRealtimeHub.h"
#include "core/json/JSONNumberText.h"

#include <QCoroFuture>
#include <functional>

namespace {

constexpr qint64 messageHoldSeconds = 600;
constexpr qint64 defaultPageLimit = 30;

std::optional<QString> queryItem(const AgentHTTPRequest& request, const QString& name)
{
    const auto found = request.query.constFind(name);
    return found == request.query.constEnd() ? std::nullopt : std::optional(*found);
}

std::optional<qint64> queryInteger(const AgentHTTPRequest& request, const QString& name)
{
    const std::optional<QString> text = queryItem(request, name);
    return text ? parseSignedDecimal(*text) : std::nullopt;
}

QString errorText(const std::exception& error)
{
    if (const auto* agentError = dynamic_cast<const AgentError*>(&error))
        return agentError->message();
    return QString::fromUtf8(error.what());
}

} // namespace

namespace AgentSessionMessageRoutes {

QCoro::Task<AgentHTTPResponse> postSessionMessage(AgentAPIApplication& application, AgentRouteCall call)
{
    const std::function<AgentHTTPResponse()> invalid = [&call] {
        return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Session message is invalid."),
                          call.requestID);
    };
    const std::optional<AgentSessionCaller> caller = AgentSessionCaller::of(application, call);
    if (!caller)
        co_return invalid();
    const std::optional<QJsonObject> body = jsonObject(call.request);
    if (!body)
        co_return invalid();
    const std::optional<QString> content = trimmedNonEmptyString(body->value(QStringLiteral("content")));
    if (!content)
        co_return invalid();
    // The message is kept with the session; the model names go on into the turn Codex keeps and
    // are bounded as names.
    if (std::optional<AgentHTTPResponse> refusal = oversizedTextReply(
            {{"content", content, storedMessageByteLimit},
             {"modelId", trimmedNonEmptyString(body->value(QStringLiteral("modelId"))), storedNameByteLimit},
             {"modelLevelId", trimmedNonEmptyString(body->value(QStringLiteral("modelLevelId"))), storedNameByteLimit}},
            call.requestID))
        co_return std::move(*refusal);

    // The session id as the phone wrote it, so the log line matches its request.
    const std::function<AgentHTTPResponse(const std::exception&)> failed = [&](const std::exception& error) {
        application.logger().error("session.message.failed", {{"id", call.id}, {"error", errorText(error)}});
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    };
    AgentWorkspaceService& workspace = *caller->workspace;
    // Codex's history is brought in first, read off the main thread, so that the send's own
    // import finds the file as already read. A failure here is met again, and answered, below.
    try {
        co_await workspace.syncHistoryOffMainThread(caller->sessionID);
    } catch (const std::exception&) {
    }
    std::optional<CodexSession> session;
    try {
        session = workspace.session(caller->sessionID);
    } catch (const std::exception& error) {
        co_return failed(error);
    }
    if (!session)
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Session not found."), call.requestID);
    if (!AgentSessionRoutes::canControlSession(application, *session, call.request))
        co_return errorReply(AgentAPIErrorCode::conflict(),
                             QStringLiteral("Session is currently taken over by another device."), call.requestID);

    // The hold is written before the send, so a second phone is refused even while this
    // message is still being handed to Codex.
    try {
        workspace.workspaceRepository().updateSession(caller->sessionID, std::nullopt, CodexSessionState::Restorable,
                                                      std::nullopt, std::nullopt, caller->deviceID,
                                                      application.now().addSecs(messageHoldSeconds));
    } catch (const std::exception& error) {
        co_return failed(error);
    }
    const std::optional<QString> modelID = trimmedNonEmptyString(body->value(QStringLiteral("modelId")));
    const std::optional<QString> modelLevelID = trimmedNonEmptyString(body->value(QStringLiteral("modelLevelId")));
    AgentSessionSendResult result;
    try {
        result = workspace.sendMessage(caller->sessionID, *content, modelID, modelLevelID);
    } catch (const std::exception& error) {
        co_return failed(error);
    }
    co_return dataReply(result.toJSON(), call.requestID);
}

QCoro::Task<AgentHTTPResponse> listSessionMessages(AgentAPIApplication& application, AgentRouteCall call)
{
    const std::optional<AgentSessionCaller> caller = AgentSessionCaller::of(application, call);
    if (!caller)
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    const std::function<AgentHTTPResponse()> internalError = [&call] {
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, call.requestID);
    };
    AgentWorkspaceService& workspace = *caller->workspace;
    try {
        if (!workspace.session(caller->sessionID))
            co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Session not found."), call.requestID);
    } catch (const std::exception&) {
        co_return internalError();
    }
    // The file is read and parsed off the main thread; the page is taken once its messages are in.
    bool synced = true;
    try {
        co_await workspace.syncHistoryOffMainThread(caller->sessionID);
    } catch (const std::exception&) {
        synced = false;
    }
    if (!synced)
        co_return internalError();
    // Reading the page costs as much as its messages hold, as writing it does (a long Codex
    // session's page is megabytes): it is read on a store connection of its own, off the main
    // thread, and written on a pool thread, through the requester's queue, over the texts that
    // the page shares.
    const QString sessionKey = AgentWorkspaceService::sessionKey(caller->sessionID);
    const std::optional<qint64> cursor = queryInteger(call.request, QStringLiteral("cursor"));
    const qint64 limit = queryInteger(call.request, QStringLiteral("limit")).value_or(defaultPageLimit);
    const std::optional<QString> direction = queryItem(call.request, QStringLiteral("direction"));
    AgentRealtimeHub& hub = *application.services().realtimeHub;
    std::optional<AgentSessionMessagePage> page;
    if (hub.hasStore()) {
        QFuture<std::optional<AgentSessionMessagePage>> reading = hub.readStoreOffMainThread<AgentSessionMessagePage>(
            workspace.sessionStore().messagePageRead(sessionKey, cursor, limit, direction));
        page = co_await reading;
        if (!page)
            co_return internalError();
    } else {
        page = workspace.sessionStore().messagePage(sessionKey, cursor, limit, direction);
    }
    QFuture<AgentHTTPResponse> writing = application.poolWork().run(
        application.poolRequester(call.request),
        [page = std::move(*page), requestID = call.requestID] { return dataReply(page.toJSON(), requestID); });
    co_return co_await writing;
}

std::optional<AgentHTTPResponse> postRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!AgentSessionCaller::of(application, call))
        return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Session message is invalid."), call.requestID);
    return std::nullopt;
}

} // namespace AgentSessionMessageRoutes
