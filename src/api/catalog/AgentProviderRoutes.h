#pragma once

#include "api/front/AgentRouteTable.h"

class AgentAPIApplication;

// What the Agent's one provider, Codex, can do here, and which Codex sessions its data folder
// holds.
//
//   GET  /api/v2/providers               {"providers": [the Codex capability]}
//   GET  /api/v2/providers/codex/status  the provider service's Codex status
//   POST /api/v2/providers/codex/scan    {"sessions": [found session]}, newest activity first
//
// All need a device credential (401); the scan also a workspace service, whose absence answers
// the same 401. The status never waits for Codex. The scan runs on the scanner's own executor
// while the main thread serves other requests; a scan that fails (no data folder) is 500
// "INTERNAL_ERROR" "Agent could not complete the request.". Nothing is stored. Never throws.
namespace AgentProviderRoutes {

AgentHTTPResponse listProviders(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse codexProviderStatus(AgentAPIApplication& application, const AgentRouteCall& call);
QCoro::Task<AgentHTTPResponse> scanCodexSessions(AgentAPIApplication& application, AgentRouteCall call);

} // namespace AgentProviderRoutes
