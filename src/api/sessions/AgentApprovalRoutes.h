#pragma once

#include "api/front/AgentRouteTable.h"

#include <qcoro/qcorotask.h>

class AgentAPIApplication;

// A phone's answer to an approval Codex asked for.
//
//   POST /api/v2/sessions/{id}/approvals/{approvalId}/respond  {"decision"}: the trimmed
//        decision goes to Codex through the workspace service; 200 with {"sessionId",
//        "approvalId"} as written, "accepted" true and the decision.
//
// No workspace service, no device, a session id that is not a UUID, a body that is no object
// and a blank or missing decision all get the one 400 "BAD_REQUEST" "Approval response is
// invalid.", and so does a decision word Codex does not know (the approval then stays open).
// Nothing pending under that approval id in that session (answered already, no Codex running,
// an id that never existed) is 409 "CONFLICT" "Approval request is no longer active."; any
// other thrown error is 502 "PROVIDER_ERROR" with the error's own text. Any device may answer,
// whoever holds the session. Suspends once, while the answer is written to Codex; never throws.
namespace AgentApprovalRoutes {

// `call.secondID` is the approval id.
QCoro::Task<AgentHTTPResponse> respondToApproval(AgentAPIApplication& application, AgentRouteCall call);
// What the answer refuses from the head alone: no workspace service, no device, a session id
// that is not a UUID.
std::optional<AgentHTTPResponse> refusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentApprovalRoutes
