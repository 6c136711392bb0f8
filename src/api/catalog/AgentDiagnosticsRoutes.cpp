#include "api/catalog/AgentDiagnosticsRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "core/diagnostics/AgentDiagnosticExport.h"
#include "core/diagnostics/AgentDiagnosticsService.h"
#include "core/json/JSONNumberText.h"

namespace {

constexpr qint64 defaultLogsLimit = 80;

} // namespace

namespace AgentDiagnosticsRoutes {

qint64 logsLimit(const std::optional<QString>& text)
{
    if (!text)
        return defaultLogsLimit;
    return parseSignedDecimal(*text).value_or(defaultLogsLimit);
}

AgentHTTPResponse handleDiagnosticsRoute(AgentAPIApplication& application, const AgentRouteCall& call)
{
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, call.requestID);
    AgentDiagnosticsService& diagnostics = *application.services().diagnosticsService;
    const QString& path = call.request.path;
    if (path == QStringLiteral("/api/v2/diagnostics/status"))
        return dataReply(diagnostics.status(application.state()).toJSON(), call.requestID);
    if (path == QStringLiteral("/api/v2/diagnostics/preflight"))
        return dataReply(diagnostics.preflight().toJSON(), call.requestID);
    if (path == QStringLiteral("/api/v2/diagnostics/logs")) {
        std::optional<QString> limit;
        if (const auto found = call.request.query.constFind(QStringLiteral("limit")); found != call.request.query.constEnd())
            limit = *found;
        return dataReply(AgentDiagnosticList{diagnostics.events(logsLimit(limit))}.toJSON(), call.requestID);
    }
    if (path == QStringLiteral("/api/v2/diagnostics/export"))
        return dataReply(diagnostics.exportDiagnostics(application.state()).toJSON(), call.requestID);
    return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Diagnostics route not found."), call.requestID);
}

} // namespace AgentDiagnosticsRoutes
