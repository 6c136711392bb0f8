#pragma once

#include "api/front/AgentRouteTable.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class AgentAPIApplication;
class AgentWorkspaceService;

// What the one guard of the session message, control and approval routes establishes: the
// workspace service, the calling device and the session named in the path. Each route answers
// a failed guard with its own single reply, whichever of the three was missing.
struct AgentSessionCaller {
    // Held, so that a route that suspends keeps the service it started with.
    std::shared_ptr<AgentWorkspaceService> workspace;
    QString deviceID;
    QUuid sessionID;

    // Absent without a workspace service, without a valid device credential, or when the
    // call's id is not a UUID. Authenticating touches the device's last-seen time.
    static std::optional<AgentSessionCaller> of(AgentAPIApplication& application, const AgentRouteCall& call);
};
