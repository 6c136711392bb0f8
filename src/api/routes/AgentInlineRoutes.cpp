/*
 * Answers small requests straight from the application's configuration, records and services:
 * settings, retention, Android diagnostics, task runs and the public descriptions. The handlers
 * are coroutines that take the call by value, so the request and its id live in the frame across
 * awaits. Guarded handlers settle the refusal first and touch a service only afterwards. For the
 * two changing routes that refusal is also a function of its own, which needs no body and which
 * the handler runs again itself. Long work, such as writing the run list, is awaited rather than
 * done in place.
 */
#include "api/routes/AgentInlineRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "api/replies/AgentJSONReply.h"
#include "core/android/AgentAndroidDiagnosticsService.h"
#include "core/json/JSONObjectReader.h"
#include "core/json/UUIDText.h"
#include "core/settings/AgentSettingsError.h"
#include "core/settings/AgentSettingsService.h"
#include "projectops/tasks/values/AgentTaskRunView.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

// The Android diagnostics service for a call with a device credential, held by the route across
// its await so that it outlives it whatever the runtime does meanwhile; else the refusal: 401
// without the credential, 503 without the service, as every route without its service. Named
// rather than file-local, since GCC reports a coroutine frame that holds a file-local type.
namespace inlineroutes {
// Exactly one member is set: either a service and no refusal, or a refusal and a null service.
// Callers must look at the refusal before using the service.
struct InlineAndroidAccess {
    std::shared_ptr<AgentAndroidDiagnosticsService> service;
    std::optional<AgentHTTPResponse> refusal;
};
}
using inlineroutes::InlineAndroidAccess;

namespace {

// The credential is tested before the service, so a caller without one gets 401 and does not learn
// whether diagnostics are available.
InlineAndroidAccess inlineAndroidAccess(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return {nullptr,
                errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID)};
    if (!application.services().androidDiagnosticsService)
        return {nullptr, errorReply(AgentAPIErrorCode::serviceUnavailable(),
                                    QStringLiteral("Android diagnostics are unavailable."), call.requestID)};
    return {application.services().androidDiagnosticsService, std::nullopt};
}

// A missing identity becomes an explicit JSON null, so the "identity" key is present in the health
// and handshake replies either way.
QJsonValue identityJSON(const AgentAPIApplication& application)
{
    const std::optional<QJsonObject> identity = application.publicIdentityJSONObject();
    return identity ? QJsonValue(*identity) : QJsonValue(QJsonValue::Null);
}

// The body's member when it is a JSON integer; a string, a fraction or null counts as missing.
std::optional<qint64> integerMember(const QJsonObject& body, const QString& key)
{
    // Integers every peer reads exactly: within the range a double holds without loss.
    constexpr qint64 largestDays = qint64(1) << 53;
    // The bound 2^53 is 9007199254740992. Beyond it a double can no longer hold every integer:
    // 2^53 + 1 would be read as 2^53.
    return jsonInteger(body.value(key), -largestDays, largestDays);
}

} // namespace

namespace AgentInlineRoutes {

// Nothing is awaited here; it is a coroutine only to fit the AgentInlineRoute signature, as are
// the other handlers that just build a reply.
QCoro::Task<AgentHTTPResponse> discoveryPayload(AgentAPIApplication& application, AgentRouteCall call)
{
    co_return dataReply(application.discoveryPayload(), call.requestID);
}

// Reading needs a credential but may come from elsewhere, while settingsChange needs a local
// request and asks for no credential.
QCoro::Task<AgentHTTPResponse> settingsRead(AgentAPIApplication& application, AgentRouteCall call)
{
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    co_return dataReply(application.services().settingsService->settings().toJSON(), call.requestID);
}

// Looks at the request's origin alone, so it can be asked before the body is there. An empty
// result means that the change may go on. The unused application parameter keeps the signature
// equal to that of retentionCleanupRefusalBeforeBody.
std::optional<AgentHTTPResponse> settingsChangeRefusalBeforeBody(AgentAPIApplication&, const AgentRouteCall& call)
{
    if (!isLocalRequest(call.request))
        return errorReply(AgentAPIErrorCode::forbidden(),
                          QStringLiteral("Agent settings can only be changed from the desktop side."), call.requestID);
    return std::nullopt;
}

QCoro::Task<AgentHTTPResponse> settingsChange(AgentAPIApplication& application, AgentRouteCall call)
{
    // Asked again here, so the rule holds even when the handler is called without the earlier
    // check.
    if (std::optional<AgentHTTPResponse> refusal = settingsChangeRefusalBeforeBody(application, call))
        co_return std::move(*refusal);
    try {
        // A body that gives no object becomes an empty patch instead of an error. The reply shows
        // the settings that update returned, not the patch that was sent.
        const AgentSettings settings =
            application.services().settingsService->update(jsonObject(call.request).value_or(QJsonObject()));
        co_return dataReply(settings.toJSON(), call.requestID);
    } catch (const AgentSettingsError&) {
        // The client gets a general message; the settings error's own text is not passed on.
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage,
                             call.requestID);
    }
}

// Only reads counts, so a credential is enough and the request need not be local, unlike
// retentionCleanup.
QCoro::Task<AgentHTTPResponse> retentionStatus(AgentAPIApplication& application, AgentRouteCall call)
{
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    co_return dataReply(application.retentionStatus().toJSON(), call.requestID);
}

std::optional<AgentHTTPResponse> retentionCleanupRefusalBeforeBody(AgentAPIApplication& application,
                                                                   const AgentRouteCall& call)
{
    // Both conditions are required and share one 403: a remote device with a valid credential is
    // refused just like a local caller without one.
    if (!application.authenticate(call.request) || !isLocalRequest(call.request))
        return errorReply(AgentAPIErrorCode::forbidden(), QStringLiteral("Retention cleanup is local-only."),
                          call.requestID);
    return std::nullopt;
}

QCoro::Task<AgentHTTPResponse> retentionCleanup(AgentAPIApplication& application, AgentRouteCall call)
{
    if (std::optional<AgentHTTPResponse> refusal = retentionCleanupRefusalBeforeBody(application, call))
        co_return std::move(*refusal);
    // Without a usable object the body is empty, so both periods below fall back to their defaults
    // and the cleanup still runs.
    const QJsonObject body = jsonObject(call.request).value_or(QJsonObject());
    // Each period falls back on its own: {"logRetentionDays": 30} gives 30 days for logs and the
    // default 7 for artifacts, while {"logRetentionDays": "30"} holds a string and gives 14 and 7.
    const qint64 logDays = integerMember(body, QStringLiteral("logRetentionDays")).value_or(defaultLogRetentionDays);
    const qint64 artifactDays =
        integerMember(body, QStringLiteral("artifactRetentionDays")).value_or(defaultArtifactRetentionDays);
    // The same pass the Agent runs on its own (AgentRetentionSchedule).
    const AgentRetentionResult result =
        co_await application.records().applyRetention(logDays, artifactDays, QDateTime::currentDateTimeUtc());
    co_return dataReply(result.toJSON(), call.requestID);
}

QCoro::Task<AgentHTTPResponse> adbStatus(AgentAPIApplication& application, AgentRouteCall call)
{
    const InlineAndroidAccess android = inlineAndroidAccess(application, call);
    // The service is null whenever a refusal is set, so this return must stay ahead of the await.
    if (android.refusal)
        co_return *android.refusal;
    const AgentAndroidAdbStatus status = co_await android.service->adbStatus();
    co_return dataReply(status.toJSON(), call.requestID);
}

// Depends on nothing but the request id, which is why the application is left unnamed.
QCoro::Task<AgentHTTPResponse> adbMethodNotAllowed(AgentAPIApplication&, AgentRouteCall call)
{
    co_return errorReply(AgentAPIErrorCode::methodNotAllowed(), QStringLiteral("Diagnostic route only supports GET."),
                         call.requestID);
}

QCoro::Task<AgentHTTPResponse> deviceLog(AgentAPIApplication& application, AgentRouteCall call)
{
    const InlineAndroidAccess android = inlineAndroidAccess(application, call);
    if (android.refusal)
        co_return *android.refusal;
    // Declared outside the block so that only the reading of the log is covered by the handler;
    // the reply is built after it.
    QString text;
    try {
        text = co_await android.service->recentLogcat();
    } catch (const AgentError& error) {
        // The error's own message reaches the client here, unlike in settingsChange, which
        // replaces it with a fixed one.
        co_return errorReply(AgentAPIErrorCode::providerUnavailable(), error.message(), call.requestID);
    }
    // An empty log is a success with an empty "text", not an error.
    co_return dataReply(QJsonObject{{QStringLiteral("text"), text}}, call.requestID);
}

// The runs are fetched first, in the coroutine itself, and only then handed over for writing. The
// lambda that converts a run captures nothing and works from the run it is given, so it reaches
// for no application state from the pool thread.
QCoro::Task<AgentHTTPResponse> taskRunList(AgentAPIApplication& application, AgentRouteCall call)
{
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    // Stays empty both when "projectId" is missing and when its text is no UUID, so a malformed id
    // asks for the runs without a project, like no id at all, and is not refused.
    std::optional<QUuid> project;
    if (const auto text = call.request.query.constFind(QStringLiteral("projectId")); text != call.request.query.constEnd()) {
        // The nil UUID is a UUID too: it names no project, so it lists no run.
        project = uuidFromText(*text);
    }
    // Runs accumulate until their retention ends: the reply is written on a pool thread.
    const QList<AgentTaskRun> runs = application.records().tasks->taskRuns(project);
    // Named, not a temporary of the co_await (see listReplyOffMainThread).
    QFuture<AgentHTTPResponse> writing = listReplyOffMainThread(
        application.poolWork(), application.poolRequester(call.request), QStringLiteral("runs"), runs, [](const AgentTaskRun& run) { return AgentTaskRunView::from(run).toJSON(); },
        call.requestID);
    // The coroutine is suspended until the reply is written, so its thread is free for other work
    // meanwhile.
    co_return co_await writing;
}

// Asks for no credential, so whatever is added to this object becomes readable by anyone who can
// reach the route. Unlike the handshake it also reports the current state and whether LAN access
// is allowed.
QCoro::Task<AgentHTTPResponse> health(AgentAPIApplication& application, AgentRouteCall call)
{
    const AgentConfiguration& configuration = application.configuration();
    co_return dataReply(QJsonObject{{QStringLiteral("agentId"), configuration.agentID},
                                    {QStringLiteral("agentName"), configuration.agentName},
                                    {QStringLiteral("agentVersion"), configuration.agentVersion},
                                    {QStringLiteral("protocolVersion"), configuration.protocolVersion},
                                    {QStringLiteral("identity"), identityJSON(application)},
                                    {QStringLiteral("state"), application.state().text()},
                                    {QStringLiteral("lanAccessEnabled"), configuration.allowsLANAccess}},
                        call.requestID);
}

QCoro::Task<AgentHTTPResponse> handshake(AgentAPIApplication& application, AgentRouteCall call)
{
    const AgentConfiguration& configuration = application.configuration();
    // These are fixed values, not read from the configuration or the running services, so a change
    // in what the Agent supports has to be entered here by hand.
    const QJsonObject capabilities{{QStringLiteral("http"), true},
                                   {QStringLiteral("webSocket"), true},
                                   {QStringLiteral("sse"), true},
                                   {QStringLiteral("encryptedPayload"), true},
                                   {QStringLiteral("codexAppServer"), true}};
    // Shares agentId, the two versions and the identity with the health reply, built from the same
    // sources, but leaves out the name, the state and the LAN setting.
    co_return dataReply(QJsonObject{{QStringLiteral("agentId"), configuration.agentID},
                                    {QStringLiteral("agentVersion"), configuration.agentVersion},
                                    {QStringLiteral("protocolVersion"), configuration.protocolVersion},
                                    {QStringLiteral("identity"), identityJSON(application)},
                                    {QStringLiteral("capabilities"), capabilities}},
                        call.requestID);
}

QCoro::Task<AgentHTTPResponse> root(AgentAPIApplication& application, AgentRouteCall call)
{
    // The two paths are plain text, not taken from the route table, so they must be changed
    // together with the routes they point to. "product" carries the configured agent name.
    co_return dataReply(QJsonObject{{QStringLiteral("product"), application.configuration().agentName},
                                    {QStringLiteral("health"), QStringLiteral("/api/v2/agent/health")},
                                    {QStringLiteral("handshake"), QStringLiteral("/api/v2/agent/handshake")}},
                        call.requestID);
}

} // namespace AgentInlineRoutes
