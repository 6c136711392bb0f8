/*
 * Turns one command posted by a device into a run of a task and answers with both. Control narrows
 * step by step: credential and command, services, project, task, permission, run. The task comes
 * from the first of three sources that has one: the stored task the request names, a definition
 * built for a git command, or the task service's own choice. Both suspensions, for the push
 * remotes and for the default tasks, stand before the task is picked; one placed later would let
 * other work change the task after its checks.
 */
#include "api/commands/AgentCommandRoute.h"

#include "api/commands/GitCommandTaskDefinition.h"
#include "api/front/AgentAPIApplication.h"
#include "api/messages/AgentCommandError.h"
#include "api/messages/AgentCommandResult.h"
#include "api/replies/AgentJSONReply.h"
#include "api/tasks/AgentTaskRoutes.h"
#include "codex/service/AgentWorkspaceService.h"
#include "core/json/UUIDText.h"
#include "projectops/git/AgentGitService.h"
#include "projectops/tasks/AgentTaskService.h"
#include "projectops/tasks/AgentTaskServiceError.h"

namespace {

// Shared by the handler and the check made before the body, so a missing credential reads the same
// from either.
const QString commandRequired = QStringLiteral("A task command is required.");


// Text that is no UUID counts as absent, so the caller moves on to its next source instead of
// refusing the request.
std::optional<QUuid> uuidMember(const QJsonObject& body, const QString& key)
{
    const std::optional<QString> text = trimmedNonEmptyString(body.value(key));
    return text ? uuidFromText(*text) : std::nullopt;
}

// The project the request names: its own id, else its session's project, else its task's.
// A lookup the store fails throws: the Agent's failure, not a request without a project.
std::optional<QUuid> projectContext(AgentWorkspaceService& workspace, AgentTaskService& tasks, const QJsonObject& body,
                                    const std::optional<QUuid>& sessionID, const std::optional<QString>& taskID)
{
    // The first source that yields an id wins and isn't compared with the others: with both a
    // projectId and a sessionId, the session's project is never looked at.
    if (const std::optional<QUuid> projectID = uuidMember(body, QStringLiteral("projectId")))
        return projectID;
    if (sessionID) {
        // A session id the catalogue doesn't know is no error here; the task id still gets its
        // turn.
        if (const std::optional<CodexSession> session = workspace.session(*sessionID))
            return session->projectID;
    }
    if (taskID) {
        // A task keeps its project as text, so it is parsed back; text that doesn't parse gives no
        // project and leads to the 404.
        if (const std::optional<AgentTaskDefinition> task = tasks.task(*taskID))
            return uuidFromText(task->projectId);
    }
    return std::nullopt;
}

// The names of the project's configured remotes, which a push may name; none when the project
// is no repository, git cannot run or the command pushes nothing. Throws AgentGitServiceError
// timedOut when git did not finish in time.
QCoro::Task<QStringList> commandPushRemotes(const std::shared_ptr<AgentGitService>& git, const QString& command,
                                            const CodexProject& project)
{
    // Commands that don't push skip git altogether. The case is folded as in
    // gitCommandTaskDefinition, so "Git-Push" gets its remotes too.
    const QString lowered = command.toLower();
    if (!git || (lowered != QLatin1String("git-push") && lowered != QLatin1String("git-create-pull-request")))
        co_return QStringList();
    QStringList names;
    try {
        for (const AgentGitRemote& remote : co_await git->remotes(project))
            names.append(remote.name);
    } catch (const AgentGitServiceError& error) {
        // A timeout is passed on so that the phone learns the cause. Other failures leave the list
        // empty, and the push is then refused later because its remote isn't in it.
        if (error.kind() == AgentGitServiceError::Kind::TimedOut)
            throw;
    } catch (const std::exception&) {
    }
    co_return names;
}

} // namespace

QCoro::Task<AgentHTTPResponse> runCommand(AgentAPIApplication& application, AgentRouteCall call)
{
    const QString& requestID = call.requestID;
    const std::optional<QJsonObject> body = jsonObject(call.request);
    const std::optional<QString> command =
        body ? trimmedNonEmptyString(body->value(QStringLiteral("command"))) : std::nullopt;
    if (!application.authenticate(call.request) || !command)
        co_return errorReply(AgentAPIErrorCode::badRequest(), commandRequired, requestID);

    const std::shared_ptr<AgentWorkspaceService>& workspace = application.services().workspaceService;
    const std::shared_ptr<AgentTaskService>& tasks = application.services().taskService;
    // Without the task service nothing could run either.
    if (!workspace || !tasks)
        co_return errorReply(AgentAPIErrorCode::serviceUnavailable(), QStringLiteral("Workspace service is unavailable."),
                          requestID);

    const std::optional<QUuid> sessionID = uuidMember(*body, QStringLiteral("sessionId"));
    const std::optional<QString> taskID = trimmedNonEmptyString(body->value(QStringLiteral("taskId")));
    const std::optional<QUuid> projectID = projectContext(*workspace, *tasks, *body, sessionID, taskID);
    const std::optional<CodexProject> project =
        projectID ? workspace->workspaceRepository().fetchProject(*projectID) : std::nullopt;
    if (!project)
        co_return errorReply(AgentAPIErrorCode::notFound(),
                          QStringLiteral("Project context is required for this command."), requestID);
    // Written without braces, the same form gitCommandTaskDefinition puts in projectId. The
    // comparison with task->projectId below is plain text, so a different form would make a
    // project's own tasks look foreign.
    const QString projectText = project->id.toString(QUuid::WithoutBraces);

    // The suspensions come before any check below, so nothing changes the task between its
    // checks and its run.
    QStringList pushRemotes;
    try {
        pushRemotes = co_await commandPushRemotes(application.services().gitService, *command, *project);
    } catch (const AgentGitServiceError& error) {
        co_return errorReply(AgentAPIErrorCode::taskFailed(), error.message(), requestID);
    }

    // Adds the project's missing default tasks, so a preset can pick one of them; the folder is
    // inspected off the main thread.
    QCoro::Task<QList<AgentTaskDefinition>> readingDefaults = tasks->readTasks(*project);
    // The returned list is dropped. What counts is that the defaults are there before the lookups
    // by id and by command below.
    co_await std::move(readingDefaults);

    std::optional<AgentTaskDefinition> task;
    if (taskID) {
        task = tasks->task(*taskID);
        // A task of another project is treated as not found and the search goes on by command, so
        // a taskId can't bring in a task from outside the chosen project.
        if (task && task->projectId != projectText)
            task.reset();
    }
    // When the named task was found, the command text has no say in what runs. Otherwise the
    // builder gives nullopt for a command it doesn't know, but throws for a known git command with
    // bad values, which ends the request.
    if (!task) {
        try {
            task = gitCommandTaskDefinition(*command, *body, *project, pushRemotes);
        } catch (const AgentCommandError& error) {
            co_return errorReply(AgentAPIErrorCode::taskFailed(), error.message(), requestID);
        }
        if (task) {
            // A refusal here ends the request before upsertTask, so the definition isn't stored.
            if (std::optional<AgentHTTPResponse> refusal = AgentTaskRoutes::definitionsFull(*tasks, *task, requestID))
                co_return std::move(*refusal);
            // The task id depends only on command and project, so a second "git-commit" in a
            // project comes under the same id, with the new message in its shell line.
            tasks->upsertTask(*task);
        }
    }
    // Catches presets and task names, and also a name such as "git-status", for which the builder
    // returns nullopt.
    if (!task)
        task = tasks->preauthorizedTask(*project, *command);
    if (!task)
        co_return errorReply(AgentAPIErrorCode::notFound(), QStringLiteral("No pre-authorized task matches this command."),
                          requestID);

    // A git task built above has both flags set and passes; the test bears on stored tasks and on
    // the pre-authorized choice.
    if (!task->enabled || !task->allowMobileRun)
        co_return errorReply(AgentAPIErrorCode::taskDenied(),
                          QStringLiteral("The selected task is not allowed to run from mobile."), requestID);
    // Only the JSON value true confirms; 1 or the text "true" doesn't. Of the built git tasks,
    // just the plain push runs without being asked about.
    if (task->requiresConfirmation && body->value(QStringLiteral("confirmRisk")) != QJsonValue(true))
        co_return errorReply(AgentAPIErrorCode::taskDenied(), QStringLiteral("Task requires confirmation."), requestID);

    const std::optional<QString> sessionText =
        sessionID ? std::optional(sessionID->toString(QUuid::WithoutBraces)) : std::nullopt;
    AgentTaskRun run;
    try {
        run = tasks->run(*task, *project, sessionText);
    } catch (const AgentTaskServiceError& error) {
        co_return errorReply(AgentAPIErrorCode::taskFailed(), error.message(), requestID);
    } catch (const std::exception&) {
        // Only an AgentTaskServiceError has its own message sent to the phone; other exceptions
        // get the general text.
        co_return errorReply(AgentAPIErrorCode::internalError(), AgentAPIErrorCode::internalErrorMessage, requestID);
    }

    // The command id is new for each reply and isn't kept here, so sending the same request again
    // gives another id.
    const AgentCommandResult result{QStringLiteral("cmd_") + QUuid::createUuid().toString(QUuid::WithoutBraces),
                                    *command,
                                    projectText,
                                    sessionText,
                                    *task,
                                    AgentTaskRunView::from(run)};
    co_return dataReply(result.toJSON(), requestID);
}

std::optional<AgentHTTPResponse> runCommandRefusalBeforeBody(AgentAPIApplication& application, const AgentRouteCall& call)
{
    // The command text is in the body and can't be judged yet; runCommand tests the credential
    // again together with it.
    if (!application.authenticate(call.request))
        return errorReply(AgentAPIErrorCode::badRequest(), commandRequired, call.requestID);
    return std::nullopt;
}
