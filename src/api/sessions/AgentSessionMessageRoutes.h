#pragma once

#include "api/front/AgentRouteTable.h"

#include <QCoroTask>

class AgentAPIApplication;

// A session's messages as a phone sends and reads them.
//
//   POST /api/v2/sessions/{id}/messages  {"content", "modelId"?, "modelLevelId"?}: the trimmed
//        content goes to Codex through the workspace service, after the calling device has
//        taken the session over for 600 seconds (written before the send); answers the send
//        result. No workspace service, no device, an id that is not a UUID, a body that is no
//        object and a blank content all get the one 400 "BAD_REQUEST" "Session message is
//        invalid."; a session held by another device gets 409 "CONFLICT". A failed lookup,
//        takeover or send is logged ("session.message.failed id=<id as written> error=<text>")
//        and answered 500 "INTERNAL_ERROR"; what failed is never told to the phone.
//   GET  /api/v2/sessions/{id}/messages  query "cursor" (signed decimal, else none), "limit"
//        (signed decimal, else 30; the store clamps it), "direction" (as written): the page,
//        after the session's Codex history is imported. The guard's one reply is 401.
//
// A hold lasts while its expiry is at or after the application's clock; a hold without an
// expiry does not block. Main thread; both suspend while the session's Codex file is read off
// it; never throw.
namespace AgentSessionMessageRoutes {

QCoro::Task<AgentHTTPResponse> postSessionMessage(AgentAPIApplication& application, AgentRouteCall call);
QCoro::Task<AgentHTTPResponse> listSessionMessages(AgentAPIApplication& application, AgentRouteCall call);
// What POST refuses from the head alone: no workspace service, no device, an id that is not a
// UUID.
std::optional<AgentHTTPResponse> postRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentSessionMessageRoutes
