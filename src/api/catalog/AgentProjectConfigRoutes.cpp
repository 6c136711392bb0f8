#include "api/catalog/AgentProjectConfigRoutes.h"

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentServiceRecords.h"
#include "api/replies/AgentJSONReply.h"
#include "api/replies/StoredTextBounds.h"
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

    const std::optional<QJsonObject> body = jsonObject(request);
    if (!body)
        return invalidConfiguration(requestID);
    // The body replaces the settings whole: a key left out, blank or not a string clears it.
    const AgentProjectConfig config{trimmedNonEmptyString(body->value(QStringLiteral("defaultSessionId"))),
                                    trimmedNonEmptyString(body->value(QStringLiteral("preferredTaskId"))),
                                    trimmedNonEmptyString(body->value(QStringLiteral("notes")))};
    // Free text from outside is stored only up to a size, and refused whole beyond it.
    if (config.notes && config.notes->toUtf8().size() > AgentProjectConfigService::notesByteLimit)
        return errorReply(AgentAPIErrorCode::payloadTooLarge(),
                          QStringLiteral("Project notes are too large (at most %1 bytes).")
                              .arg(AgentProjectConfigService::notesByteLimit),
                          requestID);
    if (std::optional<AgentHTTPResponse> refusal = oversizedTextReply(
            {{"defaultSessionId", config.defaultSessionId, storedNameByteLimit},
             {"preferredTaskId", config.preferredTaskId, storedNameByteLimit}},
            requestID))
        return std::move(*refusal);
    if (!service->update(config, *id))
        return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    // Any id may be written, so the ids naming no project the catalogue keeps are bounded: the
    // oldest written go first. A catalogue that cannot be read cannot tell them apart: nothing
    // goes then.
    std::optional<QList<QUuid>> projects;
    try {
        projects = application.records().projects->keptProjectIDs();
    } catch (const std::exception&) {
        return dataReply(config, requestID);
    }
    if (!projects || !projects->contains(*id))
        service->limitOthers(projects.value_or(QList<QUuid>()));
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
