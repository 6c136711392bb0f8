#pragma once

#include "api/front/AgentRouteTable.h"

class AppLogger;

// The one rule for what a route handler lets escape, applied by the router to every row: an
// AgentAPIError is answered with its own code and message; any other exception is the internal
// error 500 "INTERNAL_ERROR" "Agent could not complete the request.", with an error line naming
// the path; pool work whose client left (WorkAbandoned) is no failure and gets the reply nobody
// reads (AgentPoolWorkQueue::abandonedReply()); pool work refused past its requester's bound
// (PoolWorkRefused) gets AgentPoolWorkQueue::refusedReply(). A handler still answers the outcomes it knows itself; this only keeps an unforeseen
// one from reaching the server. Main thread.
QCoro::Task<AgentHTTPResponse> callRouteHandler(AgentRouteHandler handler, AgentRouteCall call, const AppLogger& logger);
