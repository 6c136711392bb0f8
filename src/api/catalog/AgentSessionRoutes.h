#pragma once

#include "api/front/AgentRouteTable.h"
#include "transport/http/AgentHTTPRequest.h"
#include "workspace/catalogue/CodexSession.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class AgentAPIApplication;

// The catalogue's Codex sessions as the phone sees them, and who may drive one.
//
//   GET  /api/v2/sessions         query "projectId" (a UUID, else ignored): {"sessions": [view]}
//   POST /api/v2/sessions         {"projectId", "title"?, "modelId"?, "modelLevelId"?}: a new
//                                 session whose provider id "local_…" means no Codex thread yet
//   POST /api/v2/sessions/import  {"projectId", "providerSessionId", "title"?, "modelId"?,
//                                 "modelLevelId"?, "sourceFilePath"?}: an existing Codex session
//
// The list answers 503 "SERVICE_UNAVAILABLE" without a workspace service (before the credential),
// then 401. Create and import fold the service, the credential and the body into one 400 with
// their own message. A project must be listed (an active one), else 404 "Project not found.";
// a catalogue error is 500 "INTERNAL_ERROR". An imported "sourceFilePath" must be a file of the
// Codex data folder's session folders (AgentWorkspaceService::isCodexSessionFile), else the
// import is refused with its 400 and nothing is saved; a blank one is stored empty. Nothing
// starts Codex or reads a session file here. Main thread; only the list suspends; never throws.
namespace AgentSessionRoutes {

// The session view: eleven keys, the source file path left out. A given model id or level id
// replaces the stored one in the view (the routes that change the model pass the new choice).
QJsonObject sessionJSON(const CodexSession& session, const std::optional<QString>& modelID = std::nullopt,
                        const std::optional<QString>& modelLevelID = std::nullopt);
// The view with the stored values.
QJsonObject sessionSummaryJSON(const CodexSession& session);

// Whether the device that sent the request may drive the session now: not without a valid
// device credential; yes when no device holds the session, when the requesting device holds it
// (ids compared exactly), or when the hold has ended (a hold without an end counts as ended)
// by the application's clock.
bool canControlSession(AgentAPIApplication& application, const CodexSession& session,
                       const AgentHTTPRequest& request);

// The list is written on a pool thread.
QCoro::Task<AgentHTTPResponse> listSessions(AgentAPIApplication& application, AgentRouteCall call);
AgentHTTPResponse createSession(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse importSession(AgentAPIApplication& application, const AgentRouteCall& call);
// What create and import refuse from the head alone: no workspace service, or no device
// credential, each with its own 400.
std::optional<AgentHTTPResponse> createRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
std::optional<AgentHTTPResponse> importRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentSessionRoutes
