#include "api/catalog/AgentProjectConfigRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/replies/AgentJSONReply.h"
#include "api/routes/AgentRoutePrefixes.h"
#include "core/json/UUIDText.h"
#include "projectops/AgentProjectConfigService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "projectops/tasks/values/AgentArtifactView.h"

#include <QJsonArray>

namespace {


// The text between the prefix and the suffix, by their lengths alone.
std::optional<QUuid> projectID(const QString& path, const QString& suffix)
{
    const QString rest = path.mid(AgentRoutePrefix::projects.size());
    return uuidFromText(rest.left(qMax<qsizetype>(0, rest.size() - suffix.size())));
}

AgentHTTPResponse invalidConfiguration(const QString& requestID)
{
    return errorReply(AgentAPIErrorCode::badRequest(), QStringLiteral("Project configuration is invalid."), requestID);
}

} // namespace

namespace AgentProjectConfigRoutes {

AgentHTTPResponse handleConfig(AgentAPIApplication& application, const AgentHTTPRequest& request,
                               const QString& requestID)
{
    if (!application.authenticate(request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);
    const std::optional<QUuid> id = projectID(request.path, QStringLiteral("/config"));
    if (!id)
        return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), requestID);
    const bool isGet = request.method == QLatin1String("GET");
    if (!isGet && request.method != QLatin1String("PUT"))
        return invalidConfiguration(requestID);
    const std::shared_ptr<AgentProjectConfigService>& service = application.services().projectConfigService;
    if (!service)
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    if (isGet)
        return dataReply(service->config(*id), requestID);

    const std::optional<QJsonObject> body = jsonObject(request.body);
    if (!body)
        return invalidConfiguration(requestID);
    // The body replaces the settings whole: a key left out, blank or not a string clears it.
    const AgentProjectConfig config{trimmedNonEmptyString(body->value(QStringLiteral("defaultSessionId"))),
                                    trimmedNonEmptyString(body->value(QStringLiteral("preferredTaskId"))),
                                    trimmedNonEmptyString(body->value(QStringLiteral("notes")))};
    if (!service->update(config, *id))
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    return dataReply(config, requestID);
}

AgentHTTPResponse listArtifacts(AgentAPIApplication& application, const AgentHTTPRequest& request,
                                const QString& requestID)
{
    if (!application.authenticate(request))
        return errorReply(AgentAPIErrorCode::unauthorized(), AgentAPIErrorCode::unauthorizedMessage, requestID);
    const std::optional<QUuid> id = projectID(request.path, QStringLiteral("/artifacts"));
    if (!id)
        return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Project not found."), requestID);
    QJsonArray artifacts;
    // Without a task service there are no runs, so no artifacts.
    if (const std::shared_ptr<AgentTaskService>& tasks = application.services().taskService) {
        for (const AgentArtifact& artifact : tasks->artifacts(*id))
            artifacts.append(AgentArtifactView::from(artifact).toJSON());
    }
    return dataReply(QJsonObject{{QStringLiteral("artifacts"), artifacts}}, requestID);
}

} // namespace AgentProjectConfigRoutes
