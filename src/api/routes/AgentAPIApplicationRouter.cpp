// The router of AgentAPIApplication: request id, gates, then the route table.

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "api/front/AgentRouteGates.h"
#include "api/replies/AgentJSONReply.h"
#include "api/routes/AgentRouteExceptionPolicy.h"
#include "core/settings/AgentSettingsService.h"
#include "platform/crypto/SecureRandom.h"


QString AgentAPIApplication::requestID(const AgentHTTPRequest& request)
{
    if (std::optional<QString> sent = request.header(QStringLiteral("x-request-id")))
        return std::move(*sent);
    return QStringLiteral("req_") + secureRandomUUID().toString(QUuid::WithoutBraces);
}

QCoro::Task<AgentHTTPResponse> AgentAPIApplication::route(AgentHTTPRequest request)
{
    const QString id = requestID(request);
    const AgentRouteGates gates(*this, request);
    if (!gates.isProbe && gates.lanAccessDisabled())
        co_return errorReply(AgentAPIErrorCode::lanAccessDisabled(),
                             QStringLiteral("LAN access is disabled on this Agent."), id);
    if (!gates.isProbe && gates.accessSecretMissing())
        co_return errorReply(AgentAPIErrorCode::accessSecretRequired(),
                             QStringLiteral("Missing or invalid access secret."), id);

    // A HEAD takes the route of its GET; the envelope, opened by now, held the method as sent.
    const bool headOnly = request.method == QLatin1String("HEAD");
    if (headOnly)
        request.method = QStringLiteral("GET");
    std::optional<AgentRouteTable::Match> match = m_routes.match(request.method, request.path);
    if (!match || !match->route->handler)
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("Agent route not found."), id);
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
    co_return co_await callRouteHandler(std::move(handler), std::move(call), m_logger);
}
