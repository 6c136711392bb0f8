#pragma once

#include "transport/http/AgentHTTPRequest.h"

#include <QStringList>

#include <functional>

// Whether a request comes from the desktop side of this machine, the one test behind every
// desktop-only right. All of these must hold:
// - the peer is exactly 127.0.0.1, ::1 or ::ffff:127.0.0.1 (any port; an interface suffix is
//   ignored); a request without a peer address never came over a socket and counts as local;
// - no relay or forwarding header: "x-ostrel-remote", "x-tallowby-remote", "forwarded",
//   "x-forwarded-for", "x-forwarded-host", "x-real-ip" (any value);
// - no "origin" header, which browsers add to a page's cross-site requests;
// - a "host" header, when present, naming localhost or a loopback address (with or without a
//   port), which a DNS-rebinding page cannot forge.
// So a relay or tunnel on this machine, a page in the user's browser and a rebinding page are
// never local.
bool isLocalRequest(const AgentHTTPRequest& request);

// Only the peer part of the test: true for 127.0.0.1, ::1 and ::ffff:127.0.0.1.
bool isLoopbackPeer(const QString& remoteAddress);

// Whether a request comes from this machine for a purpose that weighs less than desktop rights
// (a pairing request that the bounds on strangers must never refuse): the peer is exactly
// loopback (as above) or one of `ownAddresses`, and no relay, forwarding or "origin" header is
// present, so a relay on this machine or a page in a browser never passes.
bool isFromThisMachine(const AgentHTTPRequest& request, const std::function<QStringList()>& ownAddresses);
