#pragma once

#include "api/front/AgentRouteTable.h"

#include <QString>

class AgentAPIApplication;

// The phone's diagnostics: every path under "/api/v2/diagnostics/" the router hands over,
// whatever the method, compared whole.
//
//   status     the diagnostics service's status for the application's runtime state
//   preflight  the three checks
//   logs       {"events": [...]}, newest first, query "limit" (logsLimit)
//   export     {"status", "events"} with 500 events
//
// A device credential comes first for every path (401); any other path is 404 "NOT_FOUND"
// "Diagnostics route not found.". Main thread; suspends only while the log is read and its
// reply written on the log's own thread (logs, export); never throws.
namespace AgentDiagnosticsRoutes {

QCoro::Task<AgentHTTPResponse> handleDiagnosticsRoute(AgentAPIApplication& application, AgentRouteCall call);

// The query's "limit" as a base-10 integer: an optional "+" or "-", then digits and nothing
// else, within 64 signed bits; otherwise, and when absent, 80. The service clamps it to 1…500.
qint64 logsLimit(const std::optional<QString>& text);

} // namespace AgentDiagnosticsRoutes
