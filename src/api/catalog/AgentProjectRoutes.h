#pragma once

#include "api/front/AgentRouteTable.h"
#include "projectops/AgentWebBackend.h"
#include "workspace/catalogue/CodexProject.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class AgentAPIApplication;

// The catalogue's Codex projects.
//
//   GET    /api/v2/projects       {"projects": [view]}, the listed (active) projects
//   POST   /api/v2/projects       {"workspaceId", "path"?, "name"?, "createReadme"?}: the new
//                                 project's view
//   DELETE /api/v2/projects/{id}  {"projectId": id as sent, "removed": true}
//
// POST registers an existing folder when "path" is given (named "name", else after the path's
// last component), else makes the folder "name" in the root: a single safe folder name (400),
// staying inside the root once links are resolved (403), not already there (409), with a
// README.md written in one step when "createReadme" is true. The workspace service checks that a
// registered folder lies inside the root and exists (400 with its text). An unknown root is 404
// "Workspace not found."; other failures of that request are 400 with their description.
// GET answers 503 without a workspace service, before its 401; POST folds service, credential
// and body into one 400, DELETE service, credential and id into one 401. DELETE only retires
// the project in the catalogue; nothing on disk is removed. Main thread; never throws. GET reads
// every project's web backends off the main thread (their files are the person's and may be
// anything); the others never suspend.
namespace AgentProjectRoutes {

// The project view: eight keys, "webBackends" what the web-backend service finds in the folder
// now ([] without the service, or when the list cannot be written).
QJsonObject projectJSON(AgentAPIApplication& application, const CodexProject& project);
// The same with the backends already found (nothing: the service is absent).
QJsonObject projectJSON(const CodexProject& project, const std::optional<QList<AgentWebBackend>>& backends);

// Not empty, not "." or "..", and without "/", "\" or NUL.
bool isSafeFolderName(const QString& name);

QCoro::Task<AgentHTTPResponse> listProjects(AgentAPIApplication& application, AgentRouteCall call);
AgentHTTPResponse createProject(AgentAPIApplication& application, const AgentRouteCall& call);
// What POST refuses from the head alone: no workspace service, or no device credential.
std::optional<AgentHTTPResponse> createRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
// `call.id`: the project id text, the rest of the path (it holds no "/").
AgentHTTPResponse deleteProject(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentProjectRoutes
