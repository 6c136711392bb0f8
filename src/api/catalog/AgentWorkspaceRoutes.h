#pragma once

#include "api/front/AgentRouteTable.h"

class AgentAPIApplication;

// The workspace roots of the catalogue: read by any paired device, changed only from this
// machine's desktop side.
//
//   GET    /api/v2/workspaces            {"workspaces": [summary]}: id, name, path, flag, dates
//   GET    /api/v2/workspace-roots       {"roots": [view]}; [] without a workspace service
//   POST   /api/v2/workspace-roots       {"path", "name"?, "enabled"?}: the root's view
//   PUT    /api/v2/workspace-roots/{id}  {"name"?, "enabled"?}: the changed root's view
//   DELETE /api/v2/workspace-roots/{id}  {"rootId": id as sent, "removed": true}
//
// "/api/v2/workspaces" answers 503 without a workspace service before its 401. The changes fold
// credential, local request, service, body and id into one 403 "Workspace roots can only be
// changed from the desktop side.". A new root's path is taken against the current folder,
// folded and link-resolved, and must be a directory (else 400); a path already kept answers
// with the root as the catalogue keeps it (its own id and creation time). No bookmark, folder
// access or scan is started. Catalogue errors are 500. Main thread; never suspends; never throws.
namespace AgentWorkspaceRoutes {

AgentHTTPResponse listWorkspaces(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse listWorkspaceRoots(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse addWorkspaceRoot(AgentAPIApplication& application, const AgentRouteCall& call);
// `call.id`: the root id text, the whole rest of the path.
AgentHTTPResponse updateWorkspaceRoot(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse removeWorkspaceRoot(AgentAPIApplication& application, const AgentRouteCall& call);
// What the changes refuse from the head alone: credential, local request and service, and for
// PUT and DELETE the id.
std::optional<AgentHTTPResponse> addRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
std::optional<AgentHTTPResponse> changeRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentWorkspaceRoutes
