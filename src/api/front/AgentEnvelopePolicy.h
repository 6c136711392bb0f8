#pragma once

#include "transport/http/AgentHTTPRequest.h"

// Whether a plain request must arrive inside an encryption envelope, when the user requires
// encrypted payloads (`enforced`). The first rule that decides wins:
// 1. not enforced: no;
// 2. a request from this machine's desktop side (isLocalRequest: no peer address, or a loopback
//    peer without relay, forwarding, origin or foreign host headers): no. A relayed or
//    forwarded request from a loopback peer is a phone behind a tunnel and is not exempt;
// 3. the probe and pairing entry points: "/api/v2/agent/health", "/api/v2/agent/handshake",
//    "/api/v2/discovery/connection", "/api/v2/", anything under "/api/v2/pairing/",
//    "/api/v2/auth/refresh": no;
// 4. artifact downloads ending in "/ticket-download", "/encrypted-download",
//    "/ticket-download-chunk" or "/encrypted-download-chunk": no;
// 5. otherwise yes exactly when the path is under "/api/v2/".
// Paths are compared exactly, without the query.
bool requiresEncryptedEnvelope(const AgentHTTPRequest& request, bool enforced);
