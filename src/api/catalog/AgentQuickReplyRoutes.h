#pragma once

#include "api/front/AgentRouteTable.h"

class AgentAPIApplication;

// The phone's quick replies, over the quick-reply service's list.
//
//   GET    /api/v2/quick-replies       query "locale" (as sent): {"quickReplies": [reply]}
//   POST   /api/v2/quick-replies       {"title", "content", "locale"?, "sortOrder"?}: the new reply
//   PUT    /api/v2/quick-replies/…/id  the same body: the changed reply
//   DELETE /api/v2/quick-replies/…/id  {"quickReplyId", "deleted": true}
//
// PUT and DELETE take the last non-empty piece of the path as the id. GET and DELETE answer 401
// without a device credential; POST and PUT fold the credential into their 400 "Quick reply is
// invalid.", checked before the id. A missing or built-in reply is 404 with the service's text.
// "sortOrder" is 100 unless it is a whole number within 64 bits. Texts past their bounds, a
// count past its own or replies past their bytes in all answer 413. A save that fails takes the
// change back out of the list and answers 500 "INTERNAL_ERROR" "Agent could not complete the
// request.". Main thread; only the listing suspends; never throws.
namespace AgentQuickReplyRoutes {

// The listing is sorted and written on a pool thread.
QCoro::Task<AgentHTTPResponse> listQuickReplies(AgentAPIApplication& application, AgentRouteCall call);
AgentHTTPResponse createQuickReply(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse updateQuickReply(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse deleteQuickReply(AgentAPIApplication& application, const AgentRouteCall& call);
// What POST and PUT refuse from the head alone: a request without a device credential.
std::optional<AgentHTTPResponse> changeRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
// The bound of a POST's or PUT's body: what a reply whose texts are all at their bounds takes
// with every byte escaped at the most a JSON writer spends on one ("\u0001"), and room for the
// keys and the number. A longer body could only be refused, so it is refused from its length.
AgentRouteBodyBound changeBodyBound();

} // namespace AgentQuickReplyRoutes
