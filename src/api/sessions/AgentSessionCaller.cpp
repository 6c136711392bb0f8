/*
 * Resolves a routed call into the service, device and session id it needs, stopping at the first
 * one that is absent.
 */
#include "api/sessions/AgentSessionCaller.h"

#include "api/front/AgentAPIApplication.h"
#include "core/json/UUIDText.h"

std::optional<AgentSessionCaller> AgentSessionCaller::of(AgentAPIApplication& application, const AgentRouteCall& call)
{
    std::shared_ptr<AgentWorkspaceService> workspace = application.services().workspaceService;
    if (!workspace)
        return std::nullopt;
    // Comes after the service check, so no device is touched without a service; a malformed id is
    // noticed only after authentication.
    const std::optional<QString> deviceID = application.authenticate(call.request);
    if (!deviceID)
        return std::nullopt;
    const std::optional<QUuid> sessionID = uuidFromText(call.id);
    if (!sessionID)
        return std::nullopt;
    return AgentSessionCaller{std::move(workspace), *deviceID, *sessionID};
}
