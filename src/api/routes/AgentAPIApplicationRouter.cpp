// The router of AgentAPIApplication: request id, gates, then the route table.

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "api/front/AgentRouteGates.h"
#include "api/replies/AgentJSONReply.h"
#include "api/routes/AgentRouteExceptionPolicy.h"
#include "core/settings/AgentSettingsService.h"
#include "platform/crypto/SecureRandom.h"

namespace {

// A route's head check, then its handler: one call, so that both fail alike.
QCoro::Task<AgentHTTPResponse> checkedRouteCall(AgentRouteHeadCheck check, AgentRouteHandler handler,
                                                AgentRouteCall call)
{
    if (std::optional<AgentHTTPResponse> refusal = check(call))
        co_return std::move(*refusal);
    co_return co_await handler(std::move(call));
}

} // namespace


QString AgentAPIApplication::requestID(const AgentHTTPRequest& request)
{
    if (std::optional<QString> sent = request.header(QStringLiteral("x-request-id")))
        return std::move(*sent);
    return QStringLiteral("req_") + secureRandomUUID().toString(QUuid::WithoutBraces);
}

std::optional<AgentHTTPResponse> AgentAPIApplication::gateRefusal(const AgentHTTPRequest& request, const QString& id)
{
    const AgentRouteGates gates(*this, request);
    if (!gates.isProbe && gates.lanAccessDisabled())
        return errorReply(AgentAPIErrorCode::lanAccessDisabled(), QStringLiteral("LAN access is disabled on this Agent."),
                          id);
    if (!gates.isProbe && gates.accessSecretMissing())
        return errorReply(AgentAPIErrorCode::accessSecretRequired(), QStringLiteral("Missing or invalid access secret."),
                          id);
    return std::nullopt;
}

AgentAPIApplication::RouteStart AgentAPIApplication::startRoute(AgentHTTPRequest& request, const QString& id)
{
    RouteStart start;
    if ((start.refusal = gateRefusal(request, id)))
        return start;
    // A HEAD takes the route of its GET; the envelope, opened by now, held the method as sent.
    start.headOnly = request.method == QLatin1String("HEAD");
    if (start.headOnly)
        request.method = QStringLiteral("GET");
    start.match = m_routes.match(request.method, request.path);
    if (!start.match || !start.match->route->handler)
        start.refusal = errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Agent route not found."), id);
    return start;
}

std::optional<AgentHTTPResponse> AgentAPIApplication::routeRefusalBeforeBody(const AgentHTTPRequest& head)
{
    AgentHTTPRequest request = head;
    const QString id = requestID(request);
    RouteStart start = startRoute(request, id);
    if (start.refusal)
        return std::move(start.refusal);
    const AgentRouteHeadCheck& check = start.match->route->headCheck;
    if (!check)
        return std::nullopt;
    const AgentRouteCall call{std::move(request), id, std::move(start.match->values.id),
                              std::move(start.match->values.secondID), std::move(start.match->values.pathWord),
                              start.headOnly};
    try {
        return check(call);
    } catch (const std::exception& error) {
        // The store could not say (a device that cannot be read, say): the body is read, and the
        // whole request gets the failure's own reply from its handler.
        m_logger.error("route.head-check.failed", {{"path", call.request.path}, {"error", QString::fromUtf8(error.what())}});
        return std::nullopt;
    }
}

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::route(AgentHTTPRequest request)
{
    const QString id = requestID(request);
    RouteStart start = startRoute(request, id);
    if (start.refusal)
        co_return std::move(*start.refusal);
    std::optional<AgentRouteTable::Match>& match = start.match;
    const bool headOnly = start.headOnly;
    const AgentRouteRow row = match->route->row;
    if (row == AgentRouteRow::createPairingRequest || row == AgentRouteRow::completePairing) {
        const QString remote = request.remoteAddress.value_or(QStringLiteral("unknown"));
        if (row == AgentRouteRow::createPairingRequest)
            m_logger.info("pairing.request.received", {{"remote", remote}});
        else
            m_logger.info("pairing.complete.received", {{"remote", remote}});
    }
    // The handler is copied: a row plugged while it suspends must not move it.
    AgentRouteHandler handler = match->route->handler;
    // Built before the await: a braced temporary inside a co_await expression is not safe here.
    AgentRouteCall call{std::move(request), id, std::move(match->values.id), std::move(match->values.secondID),
                        std::move(match->values.pathWord), headOnly};
    // The same check that answered a client waiting to send its body, so the whole request gets
    // the reply its head alone would have got; it runs as part of the handler, so that what it
    // throws is answered as the handler's own failures are.
    if (const AgentRouteHeadCheck& check = match->route->headCheck)
        handler = [check, handler = std::move(handler)](AgentRouteCall checked) {
            return checkedRouteCall(check, handler, std::move(checked));
        };
    co_return co_await callRouteHandler(std::move(handler), std::move(call), m_logger);
}
