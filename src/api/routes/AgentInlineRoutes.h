#pragma once

#include "api/front/AgentRouteTable.h"

class AgentAPIApplication;

// The rows the router answers itself, after its gates, with the router's request id.
//
// A route that needs the device credential answers 401 "UNAUTHORIZED" "Missing or invalid
// device credential." without one. Records (settings, retention counts and result, adb status,
// run list) are written and read back as JSON; when that fails the reply is 500
// "INTERNAL_ERROR" "Agent could not encode the response." and what was done stays done.
using AgentInlineRoute = QCoro::Task<AgentHTTPResponse> (*)(AgentAPIApplication& application, AgentRouteCall call);

namespace AgentInlineRoutes {

inline constexpr qint64 defaultLogRetentionDays = 14;
inline constexpr qint64 defaultArtifactRetentionDays = 7;

// No credential: the discovery payload.
QCoro::Task<AgentHTTPResponse> discoveryPayload(AgentAPIApplication& application, AgentRouteCall call);
// Credential: the settings.
QCoro::Task<AgentHTTPResponse> settingsRead(AgentAPIApplication& application, AgentRouteCall call);
// Local only, no credential: the body as a patch (anything but an object is an empty one); a
// failed save is 500 "INTERNAL_ERROR" "Agent could not complete the request.".
QCoro::Task<AgentHTTPResponse> settingsChange(AgentAPIApplication& application, AgentRouteCall call);
std::optional<AgentHTTPResponse> settingsChangeRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
// Credential: the retention counts.
QCoro::Task<AgentHTTPResponse> retentionStatus(AgentAPIApplication& application, AgentRouteCall call);
// Credential and local, else 403 "Retention cleanup is local-only.": expired trash, then log
// lines and artifacts older than the body's days (14 and 7 unless given as integers), then
// expired download tickets.
QCoro::Task<AgentHTTPResponse> retentionCleanup(AgentAPIApplication& application, AgentRouteCall call);
std::optional<AgentHTTPResponse> retentionCleanupRefusalBeforeBody(AgentAPIApplication& application,
                                                                   const AgentRouteCall& call);
// Credential: what adb reports; 503 "SERVICE_UNAVAILABLE" without the Android diagnostics service,
// as deviceLog.
QCoro::Task<AgentHTTPResponse> adbStatus(AgentAPIApplication& application, AgentRouteCall call);
// 405 for any other method on the adb path, before any credential check.
QCoro::Task<AgentHTTPResponse> adbMethodNotAllowed(AgentAPIApplication& application, AgentRouteCall call);
// Credential: {"text": the device log}; 503 "PROVIDER_UNAVAILABLE" when it cannot be read.
QCoro::Task<AgentHTTPResponse> deviceLog(AgentAPIApplication& application, AgentRouteCall call);
// Credential: {"runs": [...]}, of the project of the query's "projectId" when it is a UUID.
QCoro::Task<AgentHTTPResponse> taskRunList(AgentAPIApplication& application, AgentRouteCall call);
// No credential: the Agent's public descriptions.
QCoro::Task<AgentHTTPResponse> health(AgentAPIApplication& application, AgentRouteCall call);
QCoro::Task<AgentHTTPResponse> handshake(AgentAPIApplication& application, AgentRouteCall call);
QCoro::Task<AgentHTTPResponse> root(AgentAPIApplication& application, AgentRouteCall call);

} // namespace AgentInlineRoutes
