#pragma once

#include "api/front/AgentRouteTable.h"
#include "transport/http/AgentHTTPResponse.h"

class AgentAPIApplication;
class AgentTaskService;
struct AgentTaskDefinition;

// The phone's task runs and a project's task definitions. Each handler answers every outcome
// with a JSON reply carrying the router's request id, runs on the main thread (suspending only
// where said), and never throws. Records are written and read back as JSON; when that fails the
// reply is 500 "INTERNAL_ERROR" "Agent could not encode the response.".
//
// Runs, the id cut from the path in `call.id`:
//   POST /api/v2/tasks/{taskId}/runs            {"confirmRisk", "sessionId"}: starts a run
//   GET  /api/v2/task-runs/{runId}              the run
//   GET  .../{runId}/logs                       {"logs": every line}
//   GET  .../{runId}/error-summary              ?language= (as given; "en" when absent)
//   POST .../{runId}/send-error-summary         {"sessionId", "language"}: into a Codex session
//   POST .../{runId}/cancel                     {"taskRunId", "cancelled", "status"}
// A missing credential answers 404 on the start and on the send (with their own not-found
// message) and 401 "UNAUTHORIZED" elsewhere.
//
// Definitions, the project id between "/api/v2/projects/" and "/tasks" in `call.id`:
//   GET  .../tasks        {"tasks": [...]}, the defaults the folder calls for added first
//   POST .../tasks        a new custom definition
//   PUT, DELETE .../tasks/{taskId} (in `call.secondID`): only from this machine's desktop side
//                         (isLocalRequest), checked before the task is looked up
namespace AgentTaskRoutes {

inline constexpr qsizetype errorSummaryLogLimit = 12000;

// What a definition keeps from a phone is bounded, far beyond any real task: its name, type and
// risk level as names, its command and cwd as paths; its arguments, env entries (name and value
// together) and artifact globs each at most definitionListItemCount items of at most
// definitionItemByteLimit bytes (a glob as a path), definitionListByteLimit in all. A project
// holds at most maxDefinitionsPerProject definitions, its defaults included; a new one past that
// is refused, and so is a definition, new or changed, past the bounds of all projects together
// (AgentTaskService::maxDefinitions and maxDefinitionBytes).
inline constexpr qsizetype definitionListItemCount = 1024;
inline constexpr qsizetype definitionItemByteLimit = 8 * 1024;
inline constexpr qsizetype definitionListByteLimit = 32 * 1024;
inline constexpr qsizetype maxDefinitionsPerProject = 128;
inline const QString errorSummaryPrompt = QStringLiteral("Please fix the current project using this task error summary:");

// The 413 refusal, naming the bound, of a definition that does not fit the bounds of all
// projects (AgentTaskService::fit); nothing when it fits.
std::optional<AgentHTTPResponse> definitionsFull(const AgentTaskService& tasks, const AgentTaskDefinition& task,
                                                 const QString& requestID);

AgentHTTPResponse startTaskRun(AgentAPIApplication& application, const AgentRouteCall& call);
AgentHTTPResponse taskRunStatus(AgentAPIApplication& application, const AgentRouteCall& call);
// A finished run's lines are read off the main thread, and so is the session's Codex history
// before the send.
QCoro::Task<AgentHTTPResponse> taskRunLogs(AgentAPIApplication& application, AgentRouteCall call);
QCoro::Task<AgentHTTPResponse> taskRunErrorSummary(AgentAPIApplication& application, AgentRouteCall call);
QCoro::Task<AgentHTTPResponse> sendTaskRunErrorSummary(AgentAPIApplication& application, AgentRouteCall call);
AgentHTTPResponse cancelTaskRun(AgentAPIApplication& application, const AgentRouteCall& call);
// What the start and the send refuse from the head alone: no credential or no service, each
// with its own not-found message.
std::optional<AgentHTTPResponse> startRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);
std::optional<AgentHTTPResponse> sendRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call);

QCoro::Task<AgentHTTPResponse> listProjectTasks(AgentAPIApplication& application, AgentRouteCall call);
// The project's folder is inspected for its defaults off the main thread.
QCoro::Task<AgentHTTPResponse> createProjectTask(AgentAPIApplication& application, AgentRouteCall call);
AgentHTTPResponse editProjectTask(AgentAPIApplication& application, const AgentRouteCall& call);

} // namespace AgentTaskRoutes
