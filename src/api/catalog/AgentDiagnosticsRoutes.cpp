/*
 * Answers the diagnostics requests by comparing the path with four fixed ones once the credential
 * has passed. Status and preflight are built and returned at once. Logs and export share one
 * pattern: an encoder is handed to the service's readEvents together with a limit, and the
 * coroutine waits on the future that yields the finished reply. What the encoders need is
 * therefore captured by value beforehand, on the calling thread.
 */
#include "api/catalog/AgentDiagnosticsRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "core/diagnostics/AgentDiagnosticExport.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/json/JSONNumberText.h"

#include <QCoroFuture>

#include <functional>

namespace {

constexpr qint64 defaultLogsLimit = 80;

} // namespace

namespace AgentDiagnosticsRoutes {

// Absent text and text that does not parse both give 80, while a parsed number passes through
// unclamped: "7" gives 7, "12x" gives 80 and "-3" gives -3.
qint64 logsLimit(const std::optional<QString>& text)
{
    if (!text)
        return defaultLogsLimit;
    return parseSignedDecimal(*text).value_or(defaultLogsLimit);
}

QCoro::Task<AgentHTTPResponse> handleDiagnosticsRoute(AgentAPIApplication& application, AgentRouteCall call)
{
    if (!application.authenticate(call.request))
        co_return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    AgentDiagnosticsService& diagnostics = *application.services().diagnosticsService;
    // The reference stays valid across the awaits below because `call` is a by-value parameter and
    // so lives in the coroutine's frame.
    const QString& path = call.request.path;
    if (path == QStringLiteral("/api/v2/diagnostics/status"))
        co_return dataReply(diagnostics.status(application.state()).toJSON(), call.requestID);
    if (path == QStringLiteral("/api/v2/diagnostics/preflight"))
        co_return dataReply(diagnostics.preflight().toJSON(), call.requestID);
    // The log is read and its reply written off the main thread: only the status is taken here.
    const QString requestID = call.requestID;
    if (path == QStringLiteral("/api/v2/diagnostics/logs")) {
        std::optional<QString> limit;
        if (const auto found = call.request.query.constFind(QStringLiteral("limit")); found != call.request.query.constEnd())
            limit = *found;
        // Named, not a temporary: GCC reports a coroutine frame that holds a lambda's own type.
        const std::function<AgentHTTPResponse(QList<AgentDiagnosticView>)> encode =
            [requestID](QList<AgentDiagnosticView> events) {
                return dataReply(AgentDiagnosticList{std::move(events)}.toJSON(), requestID);
            };
        // Named, not a temporary of the co_await: GCC destroys such temporaries twice when the
        // coroutine resumes.
        QFuture<AgentHTTPResponse> reading = diagnostics.readEvents<AgentHTTPResponse>(logsLimit(limit), encode);
        co_return co_await reading;
    }
    if (path == QStringLiteral("/api/v2/diagnostics/export")) {
        // Taken before the read starts, so the export pairs this status with events read slightly
        // later.
        AgentDiagnosticsStatus status = diagnostics.status(application.state());
        const std::function<AgentHTTPResponse(QList<AgentDiagnosticView>)> encode =
            [requestID, status = std::move(status)](QList<AgentDiagnosticView> events) {
                // The lambda is not mutable, so its captured status is const and is copied here;
                // the events are its own parameter and can be moved.
                return dataReply(AgentDiagnosticExport{status, std::move(events)}.toJSON(), requestID);
            };
        QFuture<AgentHTTPResponse> reading =
            diagnostics.readEvents<AgentHTTPResponse>(AgentDiagnosticsService::maximumListed, encode);
        co_return co_await reading;
    }
    co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Diagnostics route not found."), call.requestID);
}

} // namespace AgentDiagnosticsRoutes
