#pragma once

#include "transport/http/AgentHTTPRequest.h"

class AgentAPIApplication;

// The two gates every request and every live stream passes before its device is looked at:
// - LAN: with LAN access off, only local and relayed requests pass;
// - access secret: a relayed request needs, while an access secret is set, an
//   "x-tallowby-secret" that the settings accept, also when it comes from this machine.
// The router lets the three probe paths (health, handshake, discovery) through both.
// Whether the request is relayed is settled once, for both gates; whether it is local only when
// LAN access is off, the one case that asks.
struct AgentRouteGates {
    AgentRouteGates(AgentAPIApplication& application, const AgentHTTPRequest& request);

    bool lanAccessDisabled() const;
    bool accessSecretMissing() const;

    static bool isProbePath(const QString& path);

    AgentAPIApplication& application;
    const AgentHTTPRequest& request;
    const bool isProbe;
    const bool isRelayed;
};
