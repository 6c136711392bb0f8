#pragma once

#include "api/front/AgentRouteTable.h"
#include "transport/http/AgentHTTPResponse.h"

class AgentAPIApplication;

// POST "/api/v2/commands": a phone's short command (a git action, a preset such as
// "install-to-phone", or a task's name) becomes one task of one project, and a run of it starts.
//
// In this order: a credential and a "command" text (else 400 "A task command is required."); a
// workspace service (503); the project from "projectId", else the session's, else the project
// of the stored task "taskId" (404 "Project context is required for this command."); the
// project's default tasks added; the task "taskId" of that project, else the git command's task
// (stored at once, 502 "TASK_FAILED" for a builder error), else the pre-authorized choice (404);
// a task disabled or not for phones (403), or asking for a confirmation without "confirmRisk"
// true (403); the run (502 when it cannot start). Answers the command id, the task and the run.
// For a push it first lists the project's remotes with the git service (the one suspension,
// before the checks), and a push to any other remote is refused as an invalid remote; from the
// checks on it runs to its end without suspending, so nothing changes the task between its
// checks and its run. Main thread; never throws.
QCoro::Task<AgentHTTPResponse> runCommand(AgentAPIApplication& application, AgentRouteCall call);
// What the command refuses from the head alone: a request without a device credential.
std::optional<AgentHTTPResponse> runCommandRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
