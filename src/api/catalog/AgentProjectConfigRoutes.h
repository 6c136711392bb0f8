#pragma once

#include "transport/http/AgentHTTPRequest.h"
#include "transport/http/AgentHTTPResponse.h"

#include <QString>

class AgentAPIApplication;

// A project's settings and its artifact list. Both take the project id from the path by
// character count ("/api/v2/projects/" before it, "/config" or "/artifacts" after it), accept any
// UUID text in either letter case without looking the project up, and answer 401 without a
// valid credential, then 404 "Project not found." for an id that is not UUID text. Main thread;
// neither suspends nor throws.
namespace AgentProjectConfigRoutes {

// GET: the stored settings ({} when none). PUT: the body's three keys, each counted only as a
// string that is not blank and stored trimmed, replace the settings whole; answers what it
// stored, or 500 "INTERNAL_ERROR" "Agent could not complete the request." when it could not be
// stored. A PUT body that is not a JSON object, and any other method, answer 400 "BAD_REQUEST"
// "Project configuration is invalid.".
AgentHTTPResponse handleConfig(AgentAPIApplication& application, const AgentHTTPRequest& request,
                               const QString& requestID);
// GET: {"artifacts": the artifacts of the project's runs, without their local paths}.
AgentHTTPResponse listArtifacts(AgentAPIApplication& application, const AgentHTTPRequest& request,
                                const QString& requestID);

} // namespace AgentProjectConfigRoutes
