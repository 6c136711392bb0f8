#pragma once

#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <memory>
#include <optional>

// The application's word on a request's head, given before the server reads the rest of its body
// (see AgentHTTPApplication::judgeHead).
struct AgentHTTPHeadVerdict {
    // The reply to send instead of reading the body; none has the body read.
    std::optional<AgentHTTPResponse> refusal;
    // The head carries a credential the application accepts: the body may take its room from the
    // whole of the server's budget for bodies being read. Otherwise it takes it from the small
    // share of those who carry none (AgentHTTPConnectionLimits), so that no stranger can hold what
    // a paired client needs.
    bool vouched = false;
    // Which paired device the credential names, when vouched: the bodies of one device take at
    // most its share of the budget together (AgentHTTPConnectionLimits::deviceRequestBytes), so
    // that one device sending many long bodies at once is told to come back for the rest, never
    // another device. Empty: no device's in particular, bounded by the budget alone.
    QString device;
    // What the client is told when the budget has no room for its body now: 503 with
    // "Retry-After" in the application's own words; the server's plain one when none.
    std::optional<AgentHTTPResponse> busy;
    // What the application keeps for the request from its head on: handed back with the whole
    // request (AgentHTTPRequest::headHold), or let go with the connection when that ends first.
    std::shared_ptr<AgentHTTPHeadHold> hold;
};
