/*
 * Answers whether a request fails the LAN gate or the access secret gate; true means refuse.
 * Neither method looks at isProbe, so the caller has to exempt probe paths itself.
 */
#include "api/front/AgentRouteGates.h"

#include "api/front/AgentAPIApplication.h"
#include "api/front/AgentLocalRequest.h"
#include "core/settings/AgentSettingsService.h"

// Keeps references to both arguments, so the gates must not outlive the request.
AgentRouteGates::AgentRouteGates(AgentAPIApplication& application, const AgentHTTPRequest& request)
    : application(application),
      request(request),
      isProbe(isProbePath(request.path)),
      isRelayed(application.isRemoteRelayRequest(request))
{
}

bool AgentRouteGates::isProbePath(const QString& path)
{
    return path == QStringLiteral("/api/v2/agent/health") || path == QStringLiteral("/api/v2/agent/handshake")
        || path == QStringLiteral("/api/v2/discovery/connection");
}

bool AgentRouteGates::lanAccessDisabled() const
{
    return !application.configuration().allowsLANAccess && !isRelayed && !isLocalRequest(request);
}

bool AgentRouteGates::accessSecretMissing() const
{
    if (!isRelayed)
        return false;
    AgentSettingsService& settings = *application.services().settingsService;
    // With no secret configured, relayed requests pass without one.
    if (!settings.accessSettings().accessSecretConfigured)
        return false;
    const std::optional<QString> secret = request.header(QStringLiteral("x-tallowby-secret"));
    // An absent header fails here before the secret is dereferenced.
    return !secret || !settings.verifyAccessSecret(*secret);
}
